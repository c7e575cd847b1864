// panel-release run as the maker runs it: what it makes is what the panel accepts, and its
// verify refuses what the panel refuses, with the panel's words.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/json_file.h"
#include "support/sha256.h"
#include "support/test_env.h"
#include "support/values.h"
#include "update/package_signature.h"
#include "update/update_test_support.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int code;
  std::string output;  // stdout and stderr
};

ToolRun release_tool(const std::string& arguments) {
  const std::string command = "'" KORVAN_BINARY_DIR "/tools/panel-release' " + arguments + " 2>&1";
  ToolRun run{-1, ""};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

TEST(ReleaseTool, SignsWhatThePanelAcceptsAndVerifiesAsThePanelDoes) {
  const fs::path dir = test_env::make_dir("release");
  const fs::path key_file = dir / "maker.pem";
  const ToolRun keygen = release_tool("keygen " + quoted(key_file));
  ASSERT_EQ(keygen.code, 0) << keygen.output;
  const std::string public_key = values::trimmed(keygen.output);
  EXPECT_EQ(public_key.size(), 124u) << public_key;
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(release_tool("keygen " + quoted(key_file)).code, 0) << "a key is never replaced";
  EXPECT_EQ(values::trimmed(release_tool("public-key " + quoted(key_file)).output), public_key);

  const fs::path package = dir / "panel.zip";
  update_test::write_file(package, update_test::filler(300000));
  const fs::path manifest = dir / "veltrin-panel-version.json";
  json_file::write(manifest, {{"version", "2.10"}, {"download_url", "https://x/panel.zip"}});
  const ToolRun sign =
      release_tool("sign " + quoted(key_file) + " " + quoted(package) + " " + quoted(manifest));
  ASSERT_EQ(sign.code, 0) << sign.output;

  // The manifest keeps its keys and gains the package's SHA-256 and the signature, which the
  // panel's own check accepts; the detached file holds the same signature.
  const Json written = json_file::read(manifest);
  const std::string digest = sha256::file_hex(package);
  EXPECT_EQ(written["version"], "2.10");
  EXPECT_EQ(written["sha256"], digest);
  const std::string signature_text = written["signature"].get<std::string>();
  EXPECT_NO_THROW(app_updater::verify_package_signature(public_key, digest, signature_text));
  EXPECT_EQ(values::trimmed(json_file::read_text(dir / "panel.zip.sig")), signature_text);

  const std::string with_key = " --key " + public_key;
  EXPECT_EQ(
      release_tool("verify " + quoted(package) + " --manifest " + quoted(manifest) + with_key).code,
      0);
  EXPECT_EQ(release_tool("verify " + quoted(package) + with_key).code, 0) << "the .sig beside it";

  const ToolRun other_key = release_tool("keygen " + quoted(dir / "other.pem"));
  const ToolRun refused = release_tool("verify " + quoted(package) + " --manifest " + quoted(manifest) +
                                   " --key " + values::trimmed(other_key.output));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(values::trimmed(refused.output), app_updater::PACKAGE_SIGNATURE_INVALID);
  fs::remove(dir / "panel.zip.sig");
  const ToolRun unsigned_package = release_tool("verify " + quoted(package) + with_key);
  EXPECT_EQ(unsigned_package.code, 1);
  EXPECT_EQ(values::trimmed(unsigned_package.output), app_updater::PACKAGE_NOT_SIGNED);
  update_test::write_file(package, update_test::filler(300001));
  const ToolRun changed =
      release_tool("verify " + quoted(package) + " --manifest " + quoted(manifest) + with_key);
  EXPECT_EQ(changed.code, 1);
  EXPECT_EQ(values::trimmed(changed.output), "Контрольная сумма файла не совпадает");

  EXPECT_EQ(release_tool("sign").code, 2) << "usage";
}

}  // namespace
