// Shared set-up of the self-update tests: the maker's site on a loopback HTTPS server with a
// certificate the updater trusts, real ZIP archives made with libzip, packaged-build layouts and
// simulated Windows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_line_prompt.h"
#include "platform/script_runner.h"
#include "platform/testing/recording_processes.h"
#include "platform/testing/simulated_os.h"
#include "support/fake_bot_server.h"
#include "support/http_test_cert.h"
#include "support/signature.h"
#include "support/values.h"
#include "support/zip_writer.h"
#include "update/update_site.h"

#ifdef _WIN32
#define SKIP_WITHOUT_HTTPS_TEST_SITE()                                                         \
  GTEST_SKIP() << "needs the updater's site over HTTPS, which the fake server serves only in " \
                  "the Linux build (OpenSSL); WinHTTP over https is tested against the "       \
                  "loopback sites of scripts/test-windows"
#else
#define SKIP_WITHOUT_HTTPS_TEST_SITE() static_cast<void>(0)
#endif

namespace update_test {

namespace fs = std::filesystem;

inline constexpr const char* MANIFEST_PATH = "/downloads/veltrin-panel-version.json";
inline constexpr const char* BOOTSTRAP_PATH = "/downloads/korvan-tavro-veltrin.zip";
inline constexpr const char* DOWNLOAD_PAGE = "korvan-tavro.example/downloads";

// The maker's site on https://127.0.0.1:<port>, with the updater pointed at it. The Windows
// build has no HTTPS fake server (it serves through OpenSSL): there the site is plain
// http://127.0.0.1:<port>, enough for the tests that only need its addresses, and a test that
// downloads from it starts with SKIP_WITHOUT_HTTPS_TEST_SITE().
class TestSite {
 public:
  TestSite();
  std::string url(const std::string& path) const { return server_->base_url() + path; }
  test_support::FakeBotServer& server() { return *server_; }
  void serve_manifest(const Json& manifest);
  void serve(const std::string& path, std::string bytes, int status = 200);
  std::size_t requests_to(const std::string& path) const;

 private:
  test_support::TestCertificate cert_;
  std::unique_ptr<test_support::FakeBotServer> server_;
  std::unique_ptr<app_updater::detail::SiteOverride> override_;
};

using test_support::read_file;
using test_support::write_zip;
using test_support::ZipMember;
void write_file(const fs::path& path, const std::string& content);
// Bytes that do not compress, of the given size.
std::string filler(std::size_t size);

// A folder build's package, one folder down (wrapper "" puts it at the top), padded with a
// filler member so that the archive reaches `at_least` bytes.
void write_folder_build_zip(const fs::path& path, const std::string& wrapper, std::size_t at_least);

// Sets the process layout of a packaged build whose executable stands in `folder` (created,
// with the executable file, and with `_internal` beside it for a folder build).
fs::path run_packaged_from(const fs::path& folder, bool folder_build);

// One way a site may serve a package to a build that holds the maker's key: the bytes served,
// the maker's statement signature offered for them, and the refusal expected (nullptr: it
// installs). The manifest always carries the served bytes' SHA-256, as a site in other hands
// would.
struct SignatureCase {
  std::string what;
  std::string served;
  std::string signature;
  const char* refusal;
};

// The maker's signature over the statement of this build's system, `type`, `version` and the
// package's SHA-256 installs; unsigned, signed by another key, a signature over other bytes and a
// package changed after signing are refused.
std::vector<SignatureCase> signature_cases(const signature::SigningKey& maker,
                                           const std::string& package, const std::string& type,
                                           const std::string& version);

// The maker's statement signature over `bytes` as a package of `type` and `version` for
// `system` (this build's by default).
std::string statement_signature(const signature::SigningKey& maker, const std::string& bytes,
                                const std::string& type, const std::string& version,
                                const std::string& system = "");

// The system a package for the other target names.
std::string other_system();

// `key`'s public key as PANEL_UPDATE_PUBLIC_KEY holds it.
std::string public_key_setting(const signature::SigningKey& key);

// Simulated Windows with recorded process starts, while it lives.
struct SimulatedWindows {
  platform::testing::SimulatedOs os{true};
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Os> os_override{os};
  platform::Override<platform::Processes> processes_override{processes};
  platform::Override<platform::ScriptRunner> scripts_override{platform::cmd_script_runner()};
  platform::Override<platform::CommandLinePrompt> prompt_override{platform::message_box_prompt()};
};

}  // namespace update_test
