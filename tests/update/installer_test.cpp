/*
 * Runs update installations from start to finish against a test HTTPS site that serves the
 * manifest and the package. Process starts are recorded instead of carried out, and ExitRecorder
 * stands in for the end of the program. Where a test needs a packaged build, it sets one up with
 * run_packaged_from before calling the installer, since a run from source is refused. A refusal
 * comes back as text through failure_of. A successful install is judged by the files under
 * data_dir(), the recorded starts and the recorded exit steps, which have to be waited for.
 */
#include "update/installer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/sha256.h"
#include "support/signature.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "update/apply_scripts.h"
#include "update/apply_scripts_sh.h"
#include "update/manifest.h"
#include "update/migration.h"
#include "update/package_download.h"
#include "update/package_signature.h"
#include "update/update_test_support.h"

using namespace app_updater;
using update_test::TestSite;
namespace fs = std::filesystem;

namespace {

// The smallest sizes a download may have. A filler of exactly this many bytes gets past the size
// check, while one of kMinExe - 1 bytes ends in DOWNLOAD_TOO_SMALL.
constexpr auto kMinZip = static_cast<std::size_t>(panel_defaults::MIN_ZIP_BYTES);
constexpr auto kMinExe = static_cast<std::size_t>(panel_defaults::MIN_EXE_BYTES);

// A window that does nothing. What matters to a test is its address, which ExitRecorder compares
// with the window handed to the quit step.
class StubWindow : public platform::WebviewWindow {
 public:
  void on_loaded(std::function<void()>) override {}
  void on_closing(std::function<bool()>) override {}
  void on_resized(std::function<void(int, int)>) override {}
  void on_moved(std::function<void(int, int)>) override {}
  void on_maximized(std::function<void()>) override {}
  void on_restored(std::function<void()>) override {}
  void show() override {}
  void hide() override {}
  void destroy() override {}
  void toggle_fullscreen() override {}
  int width() override { return 0; }
  int height() override { return 0; }
  platform::NativeForm* form() override { return nullptr; }
};

// Records the exit sequence instead of ending the test process, with no pauses between its steps.
class ExitRecorder {
 public:
  // Both actions capture this recorder, so it has to outlive the exit they belong to. A test
  // therefore creates it before the install and calls wait_for_end before the recorder goes out of
  // scope.
  ExitRecorder()
      : override_({[this](platform::WebviewWindow& window) { record("quit", &window); },
                   [this] { record("end", nullptr); }, std::chrono::milliseconds(0),
                   std::chrono::milliseconds(0)}) {}

  // Waits until the process would have ended.
  std::vector<std::string> wait_for_end() {
    // The condition is checked before sleeping, so an end recorded before this call is noticed
    // too. When the limit passes without an end, the steps gathered so far are returned, and the
    // caller's comparison fails instead of the test hanging.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, test_wait::kLimit,
                      [this] { return !steps_.empty() && steps_.back() == "end"; });
    return steps_;
  }
  platform::WebviewWindow* quit_window() {
    // Gives the window of the latest quit step, or null when no quit was recorded. Ask after
    // wait_for_end, when the sequence is complete.
    std::lock_guard<std::mutex> lock(mutex_);
    return window_;
  }

 private:
  // The lock lets steps arrive from a thread other than the waiting one. The end step passes null,
  // which leaves the window stored by an earlier quit in place.
  void record(const char* step, platform::WebviewWindow* window) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(step);
    if (window != nullptr) window_ = window;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
  platform::WebviewWindow* window_ = nullptr;
  // Declared last on purpose: members are built in order and destroyed in reverse. The actions are
  // thus installed once the mutex and the list exist, and taken back before those are gone.
  detail::ExitActionsOverride override_;
};

// Gives the text of the refusal, or an empty string when the install went through. A test that
// expects a refusal therefore fails on an unexpected success as well as on a wrong text.
std::string failure_of(platform::WebviewWindow* window) {
  try {
    download_and_apply_update(window);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Where the tests look for what an install leaves behind: the downloads and staging folders under
// "updates", and the apply script directly inside.
fs::path data_dir() {
  return test_env::appdata() / "KORVAN-Tavro-Veltrin";
}

}  // namespace

// A package install leaves its files to the package manager: nothing is downloaded or scheduled.
TEST(UpdateInstall, APackageInstallIsUpdatedByThePackageManager) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  TestSite site;
  // Version 2.10 is above the running 2.9.22 and the package below is large enough, so neither the
  // version nor the size can be the reason for the refusal.
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.zip")}});
  site.serve("/p.zip", update_test::filler(kMinZip));
  const fs::path exe = update_test::run_packaged_from(test_env::root() / "opt", true);
  // This mark in the internal folder beside the executable is what makes it a package install. It
  // has to be written before the first call that looks at the install kind.
  update_test::write_file(
      exe.parent_path() / paths::INTERNAL_DIR_NAME / paths::PACKAGE_INSTALL_MARK,
      "/usr/bin/korvan-tavro-veltrin\n");

  EXPECT_EQ(failure_of(nullptr), UPDATE_BY_PACKAGE_MANAGER);
  EXPECT_EQ(site.requests_to("/p.zip"), 0u);
  EXPECT_TRUE(windows.processes.starts().empty());
  // Checking and installing are separate answers: the versions are still compared, so
  // update_available is true, while updatable tells the page that it cannot install the update
  // itself.
  const Json check = check_for_update();
  EXPECT_EQ(check["update_available"], true) << "the page still learns of the new version";
  EXPECT_EQ(check["updatable"], false);
  const Json info = current_version_info();
  EXPECT_EQ(info["updatable"], false);
  EXPECT_EQ(info["install_kind"], "package");
  EXPECT_FALSE(maybe_auto_migrate_to_appdir()) << "no move into the data folder";
  // The move into the data folder is turned down before anything is requested for it, not after a
  // download that is then dropped.
  EXPECT_EQ(site.requests_to(update_test::BOOTSTRAP_PATH), 0u);
}

TEST(UpdateInstall, FailuresInTheirOrder) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  TestSite site;
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.exe")}});

  // The steps of this test build on each other. Each one removes the cause of the refusal before
  // it, so the next check in the installer's order comes to light. This first call is made while
  // still running from source.
  EXPECT_EQ(failure_of(nullptr), UPDATE_ONLY_PACKAGED);

  const fs::path exe = update_test::run_packaged_from(test_env::root() / "desk", false);
  // The process still counts as packaged, but its executable path now leads to nothing. The file
  // is put back afterwards so that the later steps get past this check.
  fs::remove(exe);
  EXPECT_EQ(failure_of(nullptr), CURRENT_EXE_NOT_FOUND);
  update_test::write_file(exe, "running");

  // The check's own failure comes before "no update needed".
  site.serve_manifest({{"version", "2.10 final"}, {"download_url", site.url("/p.exe")}});
  // By its digits "2.10 final" would count as newer than 2.9.22, but the space makes the whole
  // manifest invalid, and that text wins over the version comparison.
  EXPECT_EQ(failure_of(nullptr), "Некорректный manifest");

  // An equal version is not needed.
  site.serve_manifest({{"version", "2.9.22"}, {"download_url", site.url("/p.exe")}});
  EXPECT_EQ(failure_of(nullptr), UPDATE_NOT_NEEDED);

  // A skipped version is still installed when asked for: it gets as far as the download.
  skip_update_version("2.10");
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.exe")}});
  // One byte below the limit, so the download itself succeeds and the size check is what refuses
  // it.
  site.serve("/p.exe", update_test::filler(kMinExe - 1));
  EXPECT_EQ(failure_of(nullptr), DOWNLOAD_TOO_SMALL);
  // The count covers the whole test so far: the refusals above never reached the package, and
  // skipping 2.10 did not stop this explicit request from fetching it.
  EXPECT_EQ(site.requests_to("/p.exe"), 1u);

  // A ZIP package that is not an archive fails with the extractor's own text.
  site.serve_manifest(
      {{"version", "2.10"}, {"download_url", site.url("/p.zip")}, {"package_type", "zip"}});
  // Filler of the full minimum size passes the size check, so the failure can only come from
  // unpacking.
  site.serve("/p.zip", update_test::filler(kMinZip));
  EXPECT_EQ(failure_of(nullptr), "Not a zip archive");

  // Checked once for all the refusals above: none of them started a process or left an apply
  // script behind.
  EXPECT_TRUE(windows.processes.starts().empty());
  EXPECT_FALSE(fs::exists(data_dir() / APPLY_SCRIPT_NAME));
}

TEST(UpdateInstall, ZipPackageIsUnpackedAndInstalledThroughTheFolderScript) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  // Has to exist before the install, because a successful one goes on to the exit actions.
  ExitRecorder exit;
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", false);
  const fs::path package = test_env::make_dir("site") / "p.zip";
  // The build lies in a named top folder inside the archive, and the archive has to reach kMinZip
  // to pass the size check.
  update_test::write_folder_build_zip(package, "KORVAN Tavro Veltrin", kMinZip);
  // The body served and the checksum in the manifest are taken from the same bytes, so the
  // checksum test passes.
  const std::string bytes = update_test::read_file(package);
  site.serve("/p.zip", bytes);
  site.serve_manifest({{"version", "2.10"},
                       {"download_url", site.url("/p.zip")},
                       {"sha256", sha256::bytes_hex(bytes)}});

  StubWindow window;
  const Json answer = download_and_apply_update(&window);
  // The whole answer is compared, so an added or missing field fails here. The manifest names no
  // package_type; "zip" is derived from the ending of the download address.
  EXPECT_EQ(answer, Json::parse(R"({"restarting":true,"bytes":)" + std::to_string(bytes.size()) +
                                R"(,"latest_version":"2.10","package_type":"zip"})"));
  // The version goes into both names: 2.10 gives panel-2.10.zip for the download and staging-2.10
  // for the unpacked files.
  const fs::path updates = data_dir() / "updates";
  EXPECT_TRUE(fs::exists(updates / "panel-2.10.zip"));
  const fs::path root = updates / "staging-2.10" / "KORVAN Tavro Veltrin";
  EXPECT_EQ(update_test::read_file(root / paths::EXE_NAME), "new panel");

  const auto starts = windows.processes.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].argv[0], "cmd");
  const std::string script = update_test::read_file(data_dir() / APPLY_SCRIPT_NAME);
  // The copy has to start from the package's own top folder. Starting from staging-2.10 itself
  // would put the new build one folder too deep.
  EXPECT_NE(script.find("robocopy \"" + path_text(root) + "\""), std::string::npos);

  // The window is asked to quit before the process ends, and it is the same window the caller
  // passed in.
  EXPECT_EQ(exit.wait_for_end(), (std::vector<std::string>{"quit", "end"}));
  EXPECT_EQ(exit.quit_window(), &window);
}

TEST(UpdateInstall, EveryOtherTypeIsReplacedAsAnExecutable) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  ExitRecorder exit;
  TestSite site;
  const fs::path current = update_test::run_packaged_from(test_env::root() / "desk", false);
  const std::string bytes = update_test::filler(kMinExe);
  // The address has no file ending and the manifest says "MSI". The type is put in lower case, and
  // as it is not "zip" the download is treated as a single executable.
  site.serve("/setup", bytes);
  site.serve_manifest({{"version", "2.10"},
                       {"download_url", site.url("/setup")},
                       {"package_type", "MSI"},
                       {"sha256", sha256::bytes_hex(bytes)}});

  const Json answer = download_and_apply_update(nullptr);
  EXPECT_EQ(answer["package_type"], "msi");
  EXPECT_EQ(answer["bytes"], kMinExe);
  // The download is stored under the panel's executable name, whatever the address called it; here
  // "/setup" turns into paths::EXE_NAME.
  const fs::path downloaded = data_dir() / "updates" / paths::EXE_NAME;
  EXPECT_EQ(update_test::read_file(downloaded), bytes);
  const std::string script = update_test::read_file(data_dir() / APPLY_SCRIPT_NAME);
  // The script copies the download over the executable that is running now, in the folder it was
  // started from, and not to a fixed place.
  EXPECT_NE(script.find("copy /Y \"" + path_text(downloaded) + "\" \"" + path_text(current) + "\""),
            std::string::npos);
  EXPECT_EQ(exit.wait_for_end(), (std::vector<std::string>{"end"})) << "no window: no quit";
}

TEST(UpdateInstall, OnLinuxTheZipPackageIsInstalledThroughTheShScript) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  // Here the process starts are replaced without SimulatedWindows, and the install goes through
  // the shell script instead of cmd.
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  ExitRecorder exit;
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", true);
  const fs::path package = test_env::make_dir("site") / "p.zip";
  update_test::write_folder_build_zip(package, "KORVAN Tavro Veltrin", kMinZip);
  const std::string bytes = update_test::read_file(package);
  site.serve("/p.zip", bytes);
  site.serve_manifest({{"version", "2.10"},
                       {"download_url", site.url("/p.zip")},
                       {"sha256", sha256::bytes_hex(bytes)}});

  EXPECT_EQ(download_and_apply_update(nullptr)["package_type"], "zip");

  const fs::path script = data_dir() / POSIX_APPLY_SCRIPT_NAME;
  const auto starts = processes.starts();
  ASSERT_EQ(starts.size(), 1u);
  // The shell gets the script's path and nothing more, so the folders to work on have to be
  // written into the script, as the STAGING line checked below shows.
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{"/bin/sh", path_text(script)}));
  const fs::path root = data_dir() / "updates" / "staging-2.10" / "KORVAN Tavro Veltrin";
  // The line breaks around the text make sure the assignment fills a whole line. The single quotes
  // keep a folder name with spaces together as one value.
  EXPECT_NE(update_test::read_file(script).find("\nSTAGING='" + path_text(root) + "'\n"),
            std::string::npos);
  EXPECT_EQ(exit.wait_for_end(), (std::vector<std::string>{"end"}));
}

// With the maker's key only what the maker signed is installed; every refusal comes before
// anything is unpacked or started, keeps no download and shows the page the refusal's text.
TEST(UpdateInstall, WithTheMakersKeyOnlyASignedPackageIsInstalled) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  // A fresh key pair for each run. The override makes the public half this build's key for as long
  // as it is in scope, which here is the whole test.
  const auto maker = signature::SigningKey::generate();
  const detail::PublicKeyOverride key(update_test::public_key_setting(maker));
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", true);
  const fs::path zip = test_env::make_dir("site") / "p.zip";
  update_test::write_folder_build_zip(zip, "KORVAN Tavro Veltrin", kMinZip);
  const fs::path updates = data_dir() / "updates";

  // The recorder keeps its starts across all cases, so the number of installs expected so far is
  // counted along with it.
  std::size_t installs = 0;
  for (const auto& c :
       update_test::signature_cases(maker, update_test::read_file(zip), "zip", "2.10")) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, so that the file checks below speak about this case alone.
    fs::remove_all(updates);
    site.serve("/p.zip", c.served);
    // With no statement file beside the package, a signature can only come from the manifest.
    site.serve("/p.zip.statement.json", "no such file", 404);
    // The checksum is computed from the bytes actually served, so it matches even where they are
    // not the ones signed. A refusal then has to come from the signature check.
    Json manifest = {{"version", "2.10"},
                     {"download_url", site.url("/p.zip")},
                     {"sha256", sha256::bytes_hex(c.served)}};
    // A case without a signature leaves the field out altogether instead of sending it empty.
    if (!c.signature.empty()) manifest["statement_signature"] = c.signature;
    site.serve_manifest(manifest);
    logging::Capture log;
    // A null refusal marks a case that has to install; any other case gives the exact text the
    // page should show.
    if (c.refusal != nullptr) {
      EXPECT_EQ(failure_of(nullptr), c.refusal);
      EXPECT_FALSE(fs::exists(updates / "panel-2.10.zip"));
      // The partly written download is looked for as well, since a refusal in the middle of
      // fetching could leave it behind.
      EXPECT_FALSE(fs::exists(updates / "panel-2.10.zip.part"));
      EXPECT_FALSE(fs::exists(updates / "staging-2.10"));
      EXPECT_FALSE(fs::exists(data_dir() / POSIX_APPLY_SCRIPT_NAME));
    } else {
      ExitRecorder exit;
      EXPECT_EQ(download_and_apply_update(nullptr)["package_type"], "zip");
      ++installs;
      EXPECT_EQ(exit.wait_for_end(), (std::vector<std::string>{"end"}));
      // The script lies outside the "updates" folder cleared at the top of the loop. Left in
      // place, it would make the next refusal look as if it had written one.
      fs::remove(data_dir() / POSIX_APPLY_SCRIPT_NAME);
    }
    EXPECT_EQ(processes.starts().size(), installs) << "nothing started for a refusal";
    EXPECT_FALSE(log.contains("updates are not signed")) << log.dump();
  }
  // Exactly one case may install. This also catches a list of cases in which nothing is accepted,
  // where the refusals alone would prove little.
  EXPECT_EQ(installs, 1u);
}

// The signed statement may also stand beside the package, and a build without a key installs
// unsigned packages as before, saying so at every check.
TEST(UpdateInstall, StatementFileBesideThePackageAndBuildsWithoutAKey) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", true);
  const fs::path zip = test_env::make_dir("site") / "p.zip";
  update_test::write_folder_build_zip(zip, "", kMinZip);
  const std::string bytes = update_test::read_file(zip);
  const auto maker = signature::SigningKey::generate();
  site.serve("/p.zip", bytes);
  // The query is not part of the statement file's path.
  site.serve_manifest({{"version", "2.10"},
                       {"download_url", site.url("/p.zip?from=site")},
                       {"package_type", "zip"}});
  // The suffix is added to the path and the query stays at the end: "/p.zip?from=site" becomes
  // "/p.zip.statement.json?from=site".
  EXPECT_EQ(detached_url_for(site.url("/p.zip?from=site"), STATEMENT_FILE_SUFFIX),
            site.url("/p.zip.statement.json?from=site"));

  {
    // The inner block ends this override and its recorder before the maker's key is set further
    // down, so the two settings do not overlap.
    const detail::PublicKeyOverride unsigned_build("");
    ExitRecorder exit;
    logging::Capture log;
    EXPECT_EQ(download_and_apply_update(nullptr)["package_type"], "zip");
    EXPECT_EQ(exit.wait_for_end(), (std::vector<std::string>{"end"}));
    EXPECT_TRUE(log.contains("updates are not signed: this build has no PANEL_UPDATE_PUBLIC_KEY"))
        << log.dump();
    // Without a key there is nothing to check a statement against, so the file is not even asked
    // for.
    EXPECT_EQ(site.requests_to("/p.zip.statement.json"), 0u);
  }

  // From here on the build has a key while the manifest still carries no statement_signature, so
  // the installer has to turn to the file beside the package.
  const detail::PublicKeyOverride key(update_test::public_key_setting(maker));
  const std::string signed_statement =
      update_test::statement_signature(maker, bytes, "zip", "2.10");
  site.serve("/p.zip.statement.json",
             Json({{"version", "2.10"}, {"statement_signature", signed_statement}}).dump(2));
  ExitRecorder exit;
  EXPECT_EQ(download_and_apply_update(nullptr)["package_type"], "zip");
  EXPECT_EQ(exit.wait_for_end(), (std::vector<std::string>{"end"}));
  // One start from the install without a key and one from the signed install. The refusals below
  // must leave this number at two.
  EXPECT_EQ(processes.starts().size(), 2u);

  // A statement file that is none, or names another version: refused before the package is
  // fetched or unpacked.
  struct Case {
    const char* what;
    std::string file;
    const char* refusal;
  };
  // The second statement is a real one, made with the maker's key over the same bytes. It is
  // refused because it names 2.9.0 while the manifest offers 2.10.
  const Case cases[] = {
      {"an error page", "<html>not found</html>", PACKAGE_SIGNATURE_INVALID},
      {"another version's statement",
       Json({{"version", "2.9.0"},
             {"statement_signature",
              update_test::statement_signature(maker, bytes, "zip", "2.9.0")}})
           .dump(),
       PACKAGE_VERSION_NOT_SIGNED},
      {"no signature in it", R"({"version": "2.10"})", PACKAGE_NOT_SIGNED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The two installs above have already fetched the package, so the count is taken anew before
    // each case and compared with itself.
    const std::size_t fetched = site.requests_to("/p.zip");
    site.serve("/p.zip.statement.json", c.file);
    EXPECT_EQ(failure_of(nullptr), c.refusal);
    EXPECT_EQ(site.requests_to("/p.zip"), fetched);
    EXPECT_EQ(processes.starts().size(), 2u);
  }
}

// What a site in other hands can do with packages the maker really signed: offer an old one as
// the newest version, a ZIP as an executable, one system's package to the other, or a manifest
// signed only over the bytes. Each manifest also carries the package's older byte signature and
// checksum, as a copy of a real release would. Every one is refused, and nothing is unpacked.
TEST(UpdateInstall, ASignatureBindsTheSystemTypeAndVersionItWasMadeFor) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  const auto maker = signature::SigningKey::generate();
  const detail::PublicKeyOverride key(update_test::public_key_setting(maker));
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", true);
  const fs::path zip = test_env::make_dir("site") / "old.zip";
  // Large enough to pass as an executable too, so that only the signature can refuse it.
  update_test::write_folder_build_zip(zip, "", kMinExe);
  const std::string old_zip = update_test::read_file(zip);
  site.serve("/old.zip", old_zip);
  site.serve("/old.zip.statement.json", "", 404);
  const std::string current = panel_defaults::PANEL_APP_VERSION;  // 2.9.22
  // Every statement here is truly signed by the maker over the same bytes. The cases differ in the
  // type, version and system it was made for, never in the package.
  const auto signed_as = [&](const char* type, const char* version, std::string system = "") {
    return update_test::statement_signature(maker, old_zip, type, version, system);
  };

  struct Case {
    const char* what;
    const char* version;       // the manifest's
    const char* package_type;  // the manifest's
    std::string statement_signature;
    const char* refusal;
    bool fetched;  // whether the package is downloaded before the refusal
  };
  // When a refusal comes depends on what is needed to decide it. Versions 2.9.0 and 2.9.22 are not
  // above the running 2.9.22, and a missing statement is known at once, so those cases fetch
  // nothing. A statement covers the package's bytes, so a mismatch such as 9.9.9 offered with a
  // statement for 2.9.0 shows after the download.
  const Case cases[] = {
      {"an older release staged as the newest", "9.9.9", "zip", signed_as("zip", "2.9.0"),
       PACKAGE_SIGNATURE_INVALID, true},
      {"an older release under its own version", "2.9.0", "zip", signed_as("zip", "2.9.0"),
       UPDATE_NOT_NEEDED, false},
      {"the running version again", current.c_str(), "zip", signed_as("zip", current.c_str()),
       UPDATE_NOT_NEEDED, false},
      {"a signed ZIP served as an executable", "2.10", "exe", signed_as("zip", "2.10"),
       PACKAGE_SIGNATURE_INVALID, true},
      {"signed for the other system", "2.10", "zip",
       signed_as("zip", "2.10", update_test::other_system()), PACKAGE_SIGNATURE_INVALID, true},
      {"signed only over its bytes", "2.10", "zip", "", PACKAGE_VERSION_NOT_SIGNED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t downloads = site.requests_to("/old.zip");
    // The checksum and the byte signature are both correct for this package, so neither of them
    // can cause the refusal.
    Json manifest = {{"version", c.version},
                     {"download_url", site.url("/old.zip")},
                     {"package_type", c.package_type},
                     {"sha256", sha256::bytes_hex(old_zip)},
                     {"signature", package_signature_text(maker, sha256::bytes_hex(old_zip))}};
    if (!c.statement_signature.empty()) manifest["statement_signature"] = c.statement_signature;
    site.serve_manifest(manifest);
    EXPECT_EQ(failure_of(nullptr), c.refusal);
    // Compared as a difference because the counter runs on through all the cases.
    EXPECT_EQ(site.requests_to("/old.zip") - downloads, c.fetched ? 1u : 0u);
    EXPECT_TRUE(processes.starts().empty());
    // The names a wrongly accepted package would leave: a staging folder for each version that is
    // above the running one, and the executable for the case served as "exe".
    EXPECT_FALSE(fs::exists(data_dir() / "updates" / "staging-9.9.9"));
    EXPECT_FALSE(fs::exists(data_dir() / "updates" / "staging-2.10"));
    EXPECT_FALSE(fs::exists(data_dir() / "updates" / paths::EXE_NAME));
  }
}

// The manifest is read once per installation: a site that answers a second request with an older
// release cannot install it after the newer one passed the check.
TEST(UpdateInstall, TheVersionCheckedIsTheVersionInstalled) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", true);
  const fs::path zip = test_env::make_dir("site") / "p.zip";
  update_test::write_folder_build_zip(zip, "", kMinZip);
  site.serve("/p.zip", update_test::read_file(zip));
  // Counts the manifest requests. It is atomic because the server may answer on a thread of its
  // own.
  std::atomic<int> asked{0};
  site.server().reply("GET", update_test::MANIFEST_PATH, [&](const test_support::RecordedRequest&) {
    // The count is read before it is raised, so the first request gets 2.10 and every later one
    // gets 2.9.0.
    const char* version = asked++ == 0 ? "2.10" : "2.9.0";
    return test_support::FakeReply(
        200, Json({{"version", version}, {"download_url", site.url("/p.zip")}}).dump());
  });
  ExitRecorder exit;
  EXPECT_EQ(download_and_apply_update(nullptr)["latest_version"], "2.10");
  EXPECT_EQ(exit.wait_for_end(), (std::vector<std::string>{"end"}));
  // A second request would already show here, even if its older answer were then ignored.
  EXPECT_EQ(asked.load(), 1);
  // The staging folder is named after the version installed, so it shows which of the two answers
  // was used.
  EXPECT_TRUE(fs::exists(data_dir() / "updates" / "staging-2.10"));
  EXPECT_FALSE(fs::exists(data_dir() / "updates" / "staging-2.9.0"));
}
