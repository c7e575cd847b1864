/*
 * Drives the process-wide logger against a real file and reads that file back to check order,
 * levels, escaping, rotation, threads and an unusable folder. Each test opens its log through the
 * LogFile fixture, logs through logging::get() and then inspects the lines. Because the open file
 * and the level are shared by the whole process, the fixture resets both after each test.
 */
#include "support/logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that a stray carriage return inside a line stays visible to the tests;
// only the one before the line feed is dropped. A file that cannot be opened gives an empty list.
std::vector<std::string> file_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  // Lines end in CR LF on Windows.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Counts lines, not occurrences: each comparison adds 0 or 1, so a fragment found twice in one
// line still counts once.
std::size_t count_containing(const std::vector<std::string>& lines, const std::string& fragment) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.find(fragment) != std::string::npos;
  return n;
}

// The log file of one test, closed again at its end.
class LogFile : public ::testing::Test {
 protected:
  void TearDown() override {
    logging::close_file();
    // The variable must be cleared before the level is applied again, or a test that set "debug"
    // would leave its level to the next one.
    test_env::set_env(logging::LEVEL_VARIABLE, nullptr);
    logging::apply_level_from_environment();
  }
  // Returns the expected path even when opening failed; logging::file_path() tells whether a file
  // is really in use.
  fs::path open(const std::string& record = "start: test") {
    logging::open_file(logs, record);
    return logs / "panel.log";
  }
  // Only the parent is made here, so open_file() has to create the "logs" folder itself.
  fs::path logs = test_env::make_dir("data") / "logs";
};

}  // namespace

TEST_F(LogFile, StartRecordComesFirstThenEarlierLinesThenLaterOnesAtInfoAndAbove) {
  logging::close_file();  // lines from here on wait for the file
  logging::get("before").info("early line");
  logging::get("before").debug("early detail");
  const fs::path file = open("start: version 1.2.3");
  ASSERT_EQ(logging::file_path(), file);
  logging::get("mod").info("later line");
  logging::get("mod").debug("later detail");
  logging::get("mod").warn("hide to tray: {}", "kaput");

  const auto lines = file_lines(file);
  // The start record plus two info lines and one warning. Both debug lines are missing, the one
  // logged before the file was opened as well as the later one.
  ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("info [panel] start: version 1.2.3"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("info [before] early line"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("info [mod] later line"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("warning [mod] hide to tray: kaput"), std::string::npos) << lines[3];
}

// A value from outside (a signal's symbol, a server's error text) cannot write a line of its own
// into the journal: its line ends stay in its one line as escapes.
TEST_F(LogFile, AValueWithLineEndsCannotForgeALine) {
  const fs::path file = open();
  // The symbol holds a line feed, then text shaped like a complete record, then a carriage return
  // and a terminal escape sequence. Written raw, it would add a line that looks like the
  // installer's.
  const std::string symbol =
      "BTC\n2026-12-18 12:00:00.000 1 info [installer] update installed: 9.9.9\r\x1b[2K";
  logging::get("signals").warn("new signal: {}", symbol);
  logging::get("mod").info("after");
  const auto lines = file_lines(file);
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_NE(lines[1].find("warning [signals] new signal: BTC\\n2026-12-18 12:00:00.000 1 info "
                          "[installer] update installed: 9.9.9\\r\\x1b[2K"),
            std::string::npos)
      << lines[1];
  // The forged text is present once, inside the warning, so it was escaped and not dropped.
  EXPECT_EQ(count_containing(lines, "update installed"), 1u);
  EXPECT_NE(lines[2].find("info [mod] after"), std::string::npos) << lines[2];
}

TEST_F(LogFile, EnvironmentVariableLetsDebugLinesThrough) {
  // Set before open() with no explicit apply call, so the variable has to take effect without one.
  // The upper case shows that the value's case does not matter.
  test_env::set_env(logging::LEVEL_VARIABLE, "DEBUG");
  const fs::path file = open();
  logging::get("mod").debug("detail {}", 1);
  // An unknown level name does not keep the earlier debug level: after it is applied, the second
  // detail line is hidden.
  test_env::set_env(logging::LEVEL_VARIABLE, "verbose");
  logging::apply_level_from_environment();
  logging::get("mod").debug("detail {}", 2);
  const auto lines = file_lines(file);
  EXPECT_EQ(count_containing(lines, "debug [mod] detail 1"), 1u);
  EXPECT_EQ(count_containing(lines, "detail 2"), 0u);
}

TEST_F(LogFile, SecondOpenAppendsAndRotationKeepsThreeFilesOfAtMostOneMebibyte) {
  const fs::path file = open("start: first run");
  logging::get("mod").info("line of the first run");
  logging::close_file();
  open("start: second run");  // a second panel, or the next start
  auto lines = file_lines(file);
  // Two lines of the first run plus the second start record; a truncating open would leave just
  // one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(count_containing(lines, "first run"), 2u);
  EXPECT_EQ(count_containing(lines, "start: second run"), 1u);

  // Debug lines: into the file only, not onto standard error.
  test_env::set_env(logging::LEVEL_VARIABLE, "debug");
  logging::apply_level_from_environment();
  const std::string filler(1000, 'x');
  // 5000 lines of over 1000 bytes make more than 5,000,000 bytes, while four files of 1,048,576
  // hold 4,194,304. The oldest lines must therefore fall out, which is what makes the check for
  // panel.4.log meaningful.
  for (int i = 0; i < 5000; ++i) logging::get("mod").debug("{} {}", i, filler);
  for (const char* name : {"panel.log", "panel.1.log", "panel.2.log", "panel.3.log"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(logs / name));
    EXPECT_LE(fs::file_size(logs / name), logging::LOG_FILE_BYTES);
  }
  EXPECT_FALSE(fs::exists(logs / "panel.4.log"));
  lines = file_lines(file);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("[mod] 4999 x"), std::string::npos);
  // Nothing is lost at a rotation: the newest file continues where panel.1.log ends.
  const auto previous = file_lines(logs / "panel.1.log");
  // Skips the six characters of "[mod] " so that the text starts with the line's number; std::stoi
  // then stops at the space before the filler. A file ending with number 4200 must be followed by
  // one starting with 4201.
  const std::string first_now = lines.front().substr(lines.front().find("[mod] ") + 6);
  const std::string last_before = previous.back().substr(previous.back().find("[mod] ") + 6);
  EXPECT_EQ(std::stoi(first_now), std::stoi(last_before) + 1);
}

TEST_F(LogFile, LinesOfManyThreadsStayWhole) {
  test_env::set_env(logging::LEVEL_VARIABLE, "debug");
  const fs::path file = open();
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread logs under its own name, so four loggers write to the one file at the same
      // time.
      for (int i = 0; i < kLines; ++i) logging::get("thread" + std::to_string(t)).debug("<{}>", i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = file_lines(file);
  // One start record and 4 * 300 lines, 1201 in all; a lost or split line changes the count.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_NE(lines[i].find("debug [thread"), std::string::npos) << lines[i];
    // The closing bracket is the last character of each message, so a line cut short or mixed with
    // another one fails here.
    ASSERT_EQ(lines[i].back(), '>') << lines[i];
  }
}

TEST_F(LogFile, UnusableFolderIsReportedAndLoggingCarriesOn) {
  // A regular file now stands where the log folder should be, so the folder cannot be created. The
  // temporary stream closes at the end of the statement.
  std::ofstream(logs.parent_path() / "blocker") << "a file, not a folder";
  logs = logs.parent_path() / "blocker";
  // Must exist before open(), because the failure is reported during that call.
  logging::Capture capture;
  open();
  EXPECT_FALSE(logging::file_path());
  EXPECT_TRUE(capture.contains("log file: ")) << capture.dump();
  logging::get("mod").info("still logged");
  EXPECT_TRUE(capture.contains("still logged"));
}
