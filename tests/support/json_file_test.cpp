#include "support/json_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "support/path_text.h"
#include "support/test_env.h"

TEST(JsonFile, WritesThePanelFormat) {
  const auto dir = test_env::make_dir("jsonfile");
  Json value;
  value["zeta"] = "Привет";
  value["alpha"] = 1;
  value["list"] = Json::array({true});
  value["lines"] = "a\r\nb";
  json_file::write(dir / "x.json", value);
  // Lines end as the system's text files do (CR LF on Windows); a line break inside a string
  // stays escaped.
  std::string expected =
      "{\n  \"zeta\": \"Привет\",\n  \"alpha\": 1,\n  \"list\": [\n    true\n  ],\n"
      "  \"lines\": \"a\\r\\nb\"\n}";
#ifdef _WIN32
  for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) {
    expected.insert(at, "\r");
  }
#endif
  EXPECT_EQ(json_file::read_text(dir / "x.json"), expected);
  EXPECT_EQ(json_file::read(dir / "x.json"), value);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(JsonFile, ReadAcceptsByteOrderMarkAndNamesBrokenFiles) {
  const auto dir = test_env::make_dir("jsonfile-read");
  json_file::write_text_atomic(dir / "bom.json", "\xEF\xBB\xBF{\"a\": 2}");
  EXPECT_EQ(json_file::read(dir / "bom.json")["a"], 2);
  // Either line end reads, whichever system wrote the file.
  json_file::write_text_atomic(dir / "crlf.json", "{\r\n  \"a\": 3\r\n}");
  EXPECT_EQ(json_file::read(dir / "crlf.json")["a"], 3);
  json_file::write_text_atomic(dir / "lf.json", "{\n  \"a\": 4\n}");
  EXPECT_EQ(json_file::read(dir / "lf.json")["a"], 4);
  json_file::write_text_atomic(dir / "bad.json", "{not json");
  EXPECT_THROW(json_file::read(dir / "bad.json"), std::runtime_error);
  EXPECT_THROW(json_file::read(dir / "missing.json"), std::runtime_error);
}

TEST(JsonFile, WriteIntoMissingFolderFailsWithItsName) {
  try {
    json_file::write(test_env::root() / "no" / "such" / "x.json", Json::object());
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("x.json"), std::string::npos) << e.what();
  }
}

namespace {

// The process's open descriptors; none on Windows, where Wine counts no handles
// (GetProcessHandleCount gives 0), so the leak is checked on Linux only.
std::optional<std::ptrdiff_t> open_descriptors() {
#ifdef _WIN32
  return std::nullopt;
#else
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
#endif
}

int failing_sync(int) {
  errno = EIO;
  return -1;
}

}  // namespace

TEST(JsonFile, FailedSyncClosesTheFileAndReportsTheSyncError) {
  const auto dir = test_env::make_dir("jsonfile-sync");
  json_file::write_text_atomic(dir / "x.json", "{}");
  json_file::detail::set_sync_file(&failing_sync);
  const auto before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    try {
      json_file::write_text_atomic(dir / "x.json", "{\"a\": 1}");
      ADD_FAILURE() << "a failed sync must fail the write";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot write " + path_text(dir / "x.json") + ": " + std::strerror(EIO));
    }
  }
  const auto after = open_descriptors();
  json_file::detail::set_sync_file(nullptr);
  // Other threads of the test process may hold a few descriptors more or less meanwhile.
  if (before && after) {
    EXPECT_LT(*after - *before, 20) << "a descriptor leaked per write";
  }
  EXPECT_EQ(json_file::read_text(dir / "x.json"), "{}") << "the old file stays";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary left";
}
