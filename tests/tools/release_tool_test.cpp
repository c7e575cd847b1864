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
#include "update/update_statement.h"
#include "update/update_test_support.h"

namespace fs = std::filesystem;

namespace {

// A code of -1 means that the tool gave no exit code: it could not be started or was ended by a
// signal.
struct ToolRun {
  int code;
  std::string output;  // stdout and stderr
};

ToolRun release_tool(const std::string& arguments) {
  // popen reads only standard output, so the shell is told to send the error output the same way.
  // The refusal texts can then be compared wherever the tool prints them.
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

// Only puts quotes around the path, which is enough for paths with spaces; the path itself must
// not contain a single quote.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// One long scenario whose steps build on each other: the key, package and signed manifest made
// first are then altered, removed or restored for each refusal. Moving a step changes which files
// the later ones find. Exit code 0 stands for success, 1 for a refused package and 2 for wrong
// arguments.
TEST(ReleaseTool, SignsWhatThePanelAcceptsAndVerifiesAsThePanelDoes) {
  const fs::path dir = test_env::make_dir("release");
  const fs::path key_file = dir / "maker.pem";
  const ToolRun keygen = release_tool("keygen " + quoted(key_file));
  ASSERT_EQ(keygen.code, 0) << keygen.output;
  const std::string public_key = values::trimmed(keygen.output);
  // A P-256 public key in DER form has 91 bytes. Base64 writes them as 31 groups of four
  // characters, which makes 124.
  EXPECT_EQ(public_key.size(), 124u) << public_key;
  // The private key may be read and written by its owner alone; the mask leaves just the ordinary
  // permission bits to compare.
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(release_tool("keygen " + quoted(key_file)).code, 0) << "a key is never replaced";
  // Reads the key back after the refused second keygen, which shows that the file still holds the
  // first one.
  EXPECT_EQ(values::trimmed(release_tool("public-key " + quoted(key_file)).output), public_key);

  const fs::path package = dir / "panel.zip";
  update_test::write_file(package, update_test::filler(300000));
  const fs::path manifest = dir / "veltrin-panel-version.json";
  json_file::write(manifest, {{"version", "2.10"}, {"download_url", "https://x/panel.zip"}});
  const ToolRun sign = release_tool("sign " + quoted(key_file) + " " + quoted(package) + " " +
                                    quoted(manifest) + " --system windows");
  ASSERT_EQ(sign.code, 0) << sign.output;

  // The manifest keeps its keys and gains the package's SHA-256 and both signatures, which the
  // panel's own checks accept; the files beside the package hold the same; the tool prints the
  // manifest's fields.
  const Json written = json_file::read(manifest);
  // The digest is computed here independently of the tool, so a wrong hash in the manifest cannot
  // confirm itself.
  const std::string digest = sha256::file_hex(package);
  EXPECT_EQ(written["version"], "2.10");
  EXPECT_EQ(written["sha256"], digest);
  const std::string signature_text = written["signature"].get<std::string>();
  const std::string statement_signature = written["statement_signature"].get<std::string>();
  // The two checks report differently: the package signature throws when it is wrong, the
  // statement check returns false. The statement binds system, package type, version and digest
  // together, while the package signature covers the digest alone.
  EXPECT_NO_THROW(app_updater::verify_package_signature(public_key, digest, signature_text));
  EXPECT_TRUE(app_updater::statement_signed_by(public_key, {"windows", "zip", "2.10", digest},
                                               statement_signature));
  EXPECT_EQ(values::trimmed(json_file::read_text(dir / "panel.zip.sig")), signature_text);
  // The file beside the package names only the version. The system is not in it, so whoever
  // verifies has to supply that.
  EXPECT_EQ(json_file::read(dir / "panel.zip.statement.json"),
            Json({{"version", "2.10"}, {"statement_signature", statement_signature}}));
  // Standard and error output arrive together, so this parse also requires the tool to print
  // nothing besides the JSON.
  EXPECT_EQ(Json::parse(sign.output), Json({{"version", "2.10"},
                                            {"package_type", "zip"},
                                            {"sha256", digest},
                                            {"signature", signature_text},
                                            {"statement_signature", statement_signature}}));

  const std::string with_key = " --key " + public_key;
  const std::string as_manifest = " --manifest " + quoted(manifest);
  const ToolRun other_key = release_tool("keygen " + quoted(dir / "other.pem"));
  struct Case {
    const char* what;
    std::string arguments;
    const char* refusal;  // nullptr: verified
  };
  // The package stays the same in all four rows. The third fails although key and bytes are right,
  // because the statement was signed for Windows.
  const Case cases[] = {
      {"the manifest", as_manifest + with_key + " --system windows", nullptr},
      {"the statement file, as the migration takes it", with_key + " --system windows", nullptr},
      {"as a panel of the other system", as_manifest + with_key + " --system linux",
       app_updater::PACKAGE_SIGNATURE_INVALID},
      {"another key", as_manifest + " --system windows --key " + values::trimmed(other_key.output),
       app_updater::PACKAGE_SIGNATURE_INVALID},
  };
  for (const auto& c : cases) {
    const ToolRun run = release_tool("verify " + quoted(package) + c.arguments);
    EXPECT_EQ(run.code, c.refusal == nullptr ? 0 : 1) << c.what << ": " << run.output;
    if (c.refusal != nullptr) {
      // The whole output must be the panel's message, with nothing around it but blanks.
      EXPECT_EQ(values::trimmed(run.output), c.refusal) << c.what;
    }
  }

  // A manifest that claims another version than the one signed.
  Json newer = written;
  // The bytes and their signature still match here. Only the signed statement ties the version to
  // the package, so it alone can expose the changed number.
  newer["version"] = "9.9.9";
  json_file::write(manifest, newer);
  const ToolRun relabelled =
      release_tool("verify " + quoted(package) + as_manifest + with_key + " --system windows");
  EXPECT_EQ(values::trimmed(relabelled.output), app_updater::PACKAGE_SIGNATURE_INVALID);
  // Signed only over the bytes, as before statements.
  newer = written;
  newer.erase("statement_signature");
  json_file::write(manifest, newer);
  // The statement signature is stored in two places, the manifest and this file. Both copies go,
  // so that only the signature over the bytes is left.
  fs::remove(dir / "panel.zip.statement.json");
  const ToolRun bytes_only =
      release_tool("verify " + quoted(package) + as_manifest + with_key + " --system windows");
  EXPECT_EQ(values::trimmed(bytes_only.output), app_updater::PACKAGE_VERSION_NOT_SIGNED);
  // Without this file and with no manifest given, verify finds no signature at all, which has a
  // message of its own.
  fs::remove(dir / "panel.zip.sig");
  const ToolRun unsigned_package =
      release_tool("verify " + quoted(package) + with_key + " --system windows");
  EXPECT_EQ(unsigned_package.code, 1);
  EXPECT_EQ(values::trimmed(unsigned_package.output), app_updater::PACKAGE_NOT_SIGNED);
  // Puts the complete signed manifest back, so that the package's content is the only thing that
  // no longer fits.
  json_file::write(manifest, written);
  // One byte more than before gives another SHA-256. The expected text speaks of the checksum and
  // not of the signature, so the digest is compared first.
  update_test::write_file(package, update_test::filler(300001));
  const ToolRun changed =
      release_tool("verify " + quoted(package) + as_manifest + with_key + " --system windows");
  EXPECT_EQ(changed.code, 1);
  EXPECT_EQ(values::trimmed(changed.output), "Контрольная сумма файла не совпадает");

  // Without a manifest the version and the system are given; an executable by its name.
  const fs::path exe = dir / "panel.exe";
  update_test::write_file(exe, update_test::filler(1000));
  const ToolRun exe_signed = release_tool("sign " + quoted(key_file) + " " + quoted(exe) +
                                          " --system linux --version 3.0");
  ASSERT_EQ(exe_signed.code, 0) << exe_signed.output;
  // The type "exe" was never given on the command line. It is part of the signed statement, so
  // this check fails if the tool derived another type from the file name.
  EXPECT_TRUE(app_updater::statement_signed_by(
      public_key, {"linux", "exe", "3.0", sha256::file_hex(exe)},
      Json::parse(exe_signed.output)["statement_signature"].get<std::string>()));
  // With no manifest to take them from, system and version have no default: leaving either out is
  // an error of usage and not a refusal.
  EXPECT_EQ(release_tool("sign " + quoted(key_file) + " " + quoted(exe) + " --version 3.0").code, 2)
      << "no system";
  EXPECT_EQ(release_tool("sign " + quoted(key_file) + " " + quoted(exe) + " --system linux").code,
            2)
      << "no version";
  // The manifest describes a zip package, so a contradicting type stops the command before it can
  // count as signed.
  EXPECT_EQ(release_tool("sign " + quoted(key_file) + " " + quoted(package) + " " +
                         quoted(manifest) + " --system linux --type exe")
                .code,
            2)
      << "a type other than the manifest's";

  EXPECT_EQ(release_tool("sign").code, 2) << "usage";
}

}  // namespace
