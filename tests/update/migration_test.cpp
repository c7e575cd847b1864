/*
 * Checks when the panel hands over to its installed copy, when it downloads and installs a folder
 * build, and what the command-line update check answers. A typical test sets up how the process
 * was started, puts files and saved state under the test's own application data, and serves
 * packages from a local HTTPS site. It then makes one call and reads back the recorded process
 * starts, request counts, log text and state. Started processes are recorded, not run, so an
 * install script changes nothing on disk. Steps within a test share that disk and those recorders,
 * so their order matters.
 */
#include "update/migration.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/panel_instance.h"
#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/signature.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "update/apply_scripts.h"
#include "update/apply_scripts_sh.h"
#include "update/installer.h"
#include "update/package_signature.h"
#include "update/update_state.h"
#include "update/update_test_support.h"

using namespace app_updater;
using update_test::TestSite;
namespace fs = std::filesystem;

namespace {

// Packages built with this size get past the minimum-size check, so a refusal in those tests has
// some other cause.
constexpr auto kMinZip = static_cast<std::size_t>(panel_defaults::MIN_ZIP_BYTES);

// The name is written out here, so the expected locations do not follow a change in the paths
// code: such a change makes these tests fail.
fs::path data_dir() {
  return test_env::appdata() / "KORVAN-Tavro-Veltrin";
}
// Must name the same place as the panel data folder plus "app", which DecisionTable uses to put a
// build there.
fs::path install_dir() {
  return data_dir() / "app";
}

// Two things make a folder build here: the executable and the internal folder beside it. The
// redirect test takes away only the second to show that the executable alone is not enough. The
// content is plain text because nothing runs it.
void put_folder_build(const fs::path& folder) {
  update_test::write_file(folder / paths::EXE_NAME, "installed panel");
  fs::create_directories(folder / paths::INTERNAL_DIR_NAME);
}

// Loads the state again at each call, so it sees what the code under test has just saved. With no
// such key the default is a null value, which the unmarked cases expect to count as false.
bool marked() {
  return values::truth(load_state().value("appdir_migrated", Json()));
}

}  // namespace

// Each refusal lacks just one condition of the final, successful redirect: first the running build
// is of the wrong kind, then the installed one is incomplete.
TEST(InstallRedirect, StartsTheInstalledFolderBuildFromASingleFileBuild) {
  update_test::SimulatedWindows windows;
  // A folder build running elsewhere never redirects.
  update_test::run_packaged_from(test_env::root() / "unpacked", true);
  // The installed build is complete already, so the refusal below can only come from the running
  // build being a folder build.
  put_folder_build(install_dir());
  EXPECT_FALSE(redirect_to_app_install_if_needed());

  // A single-file build without a folder build in the install folder stays.
  update_test::run_packaged_from(test_env::root() / "desk", false);
  fs::remove_all(install_dir() / paths::INTERNAL_DIR_NAME);
  EXPECT_FALSE(redirect_to_app_install_if_needed());
  // Nothing may have been started so far, or the count of one further down would prove nothing
  // about the redirect.
  EXPECT_TRUE(windows.processes.starts().empty());

  put_folder_build(install_dir());
  // The single-file build holds the panel's mutex; the folder build it starts must get it.
  platform::Override<platform::PanelInstance> use_instance(platform::named_mutex_panel_instance());
  // Without really holding the mutex first, finding it closed after the redirect would show
  // nothing.
  ASSERT_TRUE(platform::panel_instance().acquire());
  EXPECT_TRUE(redirect_to_app_install_if_needed());
  // Given up on the way out, before the caller's clean-up of the run folders.
  EXPECT_EQ(windows.os.open_mutexes().count(platform::kPanelMutexName), 0u);
  const auto starts = windows.processes.starts();
  // Stops the test here on a wrong count, since the lines below index the first start.
  ASSERT_EQ(starts.size(), 1u);
  // The whole argument list is compared, so the installed copy gets its own path and no further
  // arguments.
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{path_text(install_dir() / paths::EXE_NAME)}));
  EXPECT_EQ(starts[0].options.creation_flags, platform::kCreateNoWindow);
  EXPECT_EQ(starts[0].options.working_dir, install_dir());
  EXPECT_TRUE(starts[0].options.close_fds);
}

// Each row gives a starting situation and the outcome wanted. A marked folder build elsewhere
// stays put: no download, no start, mark kept. A single-file build with the same mark still
// migrates, so the mark holds back folder builds only.
TEST(InstallMigration, DecisionTable) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  TestSite site;
  const fs::path package = test_env::make_dir("site") / "bootstrap.zip";
  // The empty prefix puts the executable at the top of the archive, which is why the script must
  // copy from the staging folder itself and not from a folder inside it.
  update_test::write_folder_build_zip(package, "", kMinZip);
  site.serve(update_test::BOOTSTRAP_PATH, update_test::read_file(package));

  // The first four flags are the situation, the last two the result. The "onefile" flag is passed
  // on negated, because the helper asks whether the running build is a folder build.
  struct Case {
    const char* name;
    bool packaged;
    bool onefile;
    bool mark;
    bool installed;
    bool migrates;
    bool mark_after;
  };
  const Case cases[] = {
      {"source run", false, false, false, true, false, false},
      {"install folder holds a build", true, true, false, true, false, true},
      {"marked folder build elsewhere", true, false, true, false, false, true},
      {"unmarked folder build elsewhere", true, false, false, false, true, true},
      {"marked single-file build", true, true, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wiping the data folder removes the mark, the downloads and the installed build of the row
    // before, so rows do not depend on their order.
    fs::remove_all(test_env::appdata());
    fs::remove_all(test_env::source_dir());
    fs::create_directories(test_env::source_dir());
    if (c.packaged) {
      update_test::run_packaged_from(test_env::root() / c.name, !c.onefile);
    } else {
      // A source run has only a source folder in its layout. Setting it replaces whatever layout
      // was in force.
      paths::ProcessLayout layout;
      layout.source_dir = test_env::source_dir();
      paths::set_process_layout(layout);
    }
    // The skipped version is unrelated to migrating. It is saved along with the mark to prove
    // further down that migrating updates the state and does not replace it.
    if (c.mark) save_state({{"appdir_migrated", true}, {"skipped_version", "2.9.30"}});
    if (c.installed) put_folder_build(paths::get_panel_data_dir() / "app");
    // The recorders live through the whole table, so each row compares against the counts taken
    // just before its call.
    const auto before = windows.processes.starts().size();
    const std::size_t downloads = site.requests_to(update_test::BOOTSTRAP_PATH);

    EXPECT_EQ(maybe_auto_migrate_to_appdir(), c.migrates);
    EXPECT_EQ(marked(), c.mark_after);
    // A migration means exactly one more start, and below one more download; a row that stays put
    // adds to neither count.
    EXPECT_EQ(windows.processes.starts().size() - before, c.migrates ? 1u : 0u);
    EXPECT_EQ(site.requests_to(update_test::BOOTSTRAP_PATH) - downloads, c.migrates ? 1u : 0u);
    if (c.mark) {
      EXPECT_EQ(load_state()["skipped_version"], "2.9.30");
    }
    if (c.migrates) {
      // The script does the copying later, so the test checks what it would copy: staging first,
      // then the install folder. The searched text stops before the closing quote of the second
      // path, which leaves room for what the script puts after it.
      const std::string script = update_test::read_file(data_dir() / APPLY_SCRIPT_NAME);
      const fs::path staging = data_dir() / "updates" / "staging-appdir-bootstrap";
      EXPECT_NE(
          script.find("robocopy \"" + path_text(staging) + "\" \"" + path_text(install_dir())),
          std::string::npos);
      // The archive stays after a successful migration, whereas a refused one is deleted, as the
      // signature test below checks.
      EXPECT_TRUE(fs::exists(data_dir() / "updates" / "panel-appdir-bootstrap.zip"));
    }
  }
}

// An installation by an earlier build, under the former executable name, is updated even where
// the mark says the migration was done; then it is a current one.
TEST(InstallMigration, AnEarlierBuildUnderTheFormerNameIsUpdated) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  // With equal names an earlier installation looks just like a current one, and there is nothing
  // to tell apart.
  if (std::string(paths::FORMER_EXE_NAME) == paths::EXE_NAME) GTEST_SKIP() << "one name here";
  update_test::SimulatedWindows windows;
  TestSite site;
  const fs::path package = test_env::make_dir("site") / "bootstrap.zip";
  update_test::write_folder_build_zip(package, "", kMinZip);
  site.serve(update_test::BOOTSTRAP_PATH, update_test::read_file(package));
  // A marked folder build running elsewhere does not migrate in the decision table, so the
  // executable under the former name must be what causes it here.
  update_test::run_packaged_from(test_env::root() / "elsewhere", true);
  save_state({{"appdir_migrated", true}});
  update_test::write_file(install_dir() / paths::FORMER_EXE_NAME, "earlier panel");
  fs::create_directories(install_dir() / paths::INTERNAL_DIR_NAME);

  EXPECT_TRUE(maybe_auto_migrate_to_appdir());
  EXPECT_EQ(site.requests_to(update_test::BOOTSTRAP_PATH), 1u);
  EXPECT_EQ(windows.processes.starts().size(), 1u) << "the folder-install script";

  // Does by hand what the recorded script would have done. The former executable stays where it
  // is, so the current name has to win over it.
  put_folder_build(install_dir());
  EXPECT_FALSE(maybe_auto_migrate_to_appdir()) << "the new name beside it: nothing to update";
  // Still the one request from the first call: the second decided without downloading.
  EXPECT_EQ(site.requests_to(update_test::BOOTSTRAP_PATH), 1u);
}

// Takes three failures from successive stages: the answer's status, the size of the file, and what
// the archive contains. In each the call returns false, without throwing.
TEST(InstallMigration, FailuresAreLoggedAndThePanelOpens) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", false);
  const fs::path work = test_env::make_dir("site");
  // Both archives are sound and fail on one point only. The first is too small; the second is
  // large enough but keeps its executable two folders down, and the unpacker looks no deeper than
  // one.
  update_test::write_folder_build_zip(work / "small.zip", "", 1000);
  update_test::write_folder_build_zip(work / "deep.zip", "a/b", kMinZip);

  struct Case {
    std::string body;
    int status;
    std::string warning;
  };
  const Case cases[] = {
      {"", 503, "auto migrate: HTTP error 503"},
      {update_test::read_file(work / "small.zip"), 200,
       "auto migrate: Скачанный файл слишком маленький"},
      {update_test::read_file(work / "deep.zip"), 200,
       std::string("auto migrate: В архиве нет ") + paths::EXE_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    // A new capture per row, so a warning logged for an earlier row cannot satisfy this one.
    logging::Capture log;
    site.serve(update_test::BOOTSTRAP_PATH, c.body, c.status);
    EXPECT_FALSE(maybe_auto_migrate_to_appdir());
    EXPECT_TRUE(log.contains(c.warning)) << log.dump();
    // A failed attempt must not be recorded as a finished migration.
    EXPECT_FALSE(marked());
    EXPECT_TRUE(windows.processes.starts().empty());
  }
}

// Only the process starter is replaced, so the platform's own choice of script is tested. The
// archive keeps its build inside a KORVAN folder, unlike the one in the decision table.
TEST(InstallMigration, OnLinuxASingleFileBuildMovesInThroughTheShScript) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  TestSite site;
  update_test::write_folder_build_zip(test_env::make_dir("site") / "boot.zip", "KORVAN", kMinZip);
  site.serve(update_test::BOOTSTRAP_PATH,
             update_test::read_file(test_env::root() / "site" / "boot.zip"));
  update_test::run_packaged_from(test_env::root() / "desk", false);

  EXPECT_TRUE(maybe_auto_migrate_to_appdir());

  EXPECT_TRUE(marked());
  const fs::path script = data_dir() / POSIX_APPLY_SCRIPT_NAME;
  ASSERT_EQ(processes.starts().size(), 1u);
  EXPECT_EQ(processes.starts()[0].argv, (std::vector<std::string>{"/bin/sh", path_text(script)}));
  // The script has to copy from the folder that holds the executable, one level below staging, or
  // the build would end up nested in the install folder.
  const fs::path root = data_dir() / "updates" / "staging-appdir-bootstrap" / "KORVAN";
  const std::string text = update_test::read_file(script);
  // The line breaks on both sides make this match a complete line, so a longer path or an
  // assignment with another name in front would not pass.
  EXPECT_NE(text.find("\nSTAGING='" + path_text(root) + "'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nINSTALL='" + path_text(install_dir()) + "'\n"), std::string::npos) << text;
}

// Does the same handover as on Windows, but checks that the child is detached where the Windows
// test checks creation flags.
TEST(InstallRedirect, OnLinuxHandsOverToTheInstalledCopyInItsFolder) {
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  update_test::run_packaged_from(test_env::root() / "desk", false);
  put_folder_build(install_dir());

  EXPECT_TRUE(redirect_to_app_install_if_needed());

  const auto starts = processes.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{path_text(install_dir() / paths::EXE_NAME)}));
  EXPECT_EQ(starts[0].options.working_dir, install_dir());
  EXPECT_TRUE(starts[0].detached);
}

// One long sequence in which each step builds on the state left by those before it. The exit code
// is 0 when there is nothing to do, the offer is declined or the check itself fails, and 1 when an
// accepted update cannot be installed or the question cannot be shown.
TEST(CommandLineCheck, ExitCodesAndAnswers) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  TestSite site;
  const std::string offer =
      "Доступна новая версия KORVAN Tavro Veltrin.\n\nСейчас: 2.9.22\nНовая: 2.10\n\n"
      "Рекомендуем обновить. Панель перезапустится.";
  // Versions compare part by part as numbers: 2.10 is newer than 2.9.22 because 10 is above 9,
  // although as text it would sort lower.
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.exe")}});
  site.serve("/p.exe", "too small");

  {
    // The inner scope ends the simulation, so the check after it runs as on a system that is not
    // Windows.
    update_test::SimulatedWindows windows;
    EXPECT_EQ(cli_check_update(), 0) << "source run";
    EXPECT_TRUE(windows.os.message_boxes().empty());
  }
  update_test::run_packaged_from(test_env::root() / "desk", false);
  EXPECT_EQ(cli_check_update(), 0) << "not Windows";
  // One request for two checks: the source run returned without asking the site at all.
  EXPECT_EQ(site.requests_to(update_test::MANIFEST_PATH), 1u) << "checked, then stopped";

  update_test::SimulatedWindows windows;
  windows.os.set_message_box_answer(2);  // Cancel
  EXPECT_EQ(cli_check_update(), 0);
  ASSERT_EQ(windows.os.message_boxes().size(), 1u);
  EXPECT_EQ(windows.os.message_boxes()[0].text, offer);
  EXPECT_EQ(windows.os.message_boxes()[0].caption, "KORVAN Tavro Veltrin — обновление");
  EXPECT_EQ(windows.os.message_boxes()[0].style, 33u);
  // Cancel is remembered as skipping this version, and the next call relies on that.
  EXPECT_EQ(skipped_version_of(load_state()), "2.10");

  EXPECT_EQ(cli_check_update(), 0) << "the skipped version stays silent";
  EXPECT_EQ(windows.os.message_boxes().size(), 1u);

  site.serve_manifest({{"version", "2.9.22"}, {"download_url", site.url("/p.exe")}});
  EXPECT_EQ(cli_check_update(), 0) << "no newer version";
  site.serve(update_test::MANIFEST_PATH, "{}", 500);
  EXPECT_EQ(cli_check_update(), 0) << "a failed check";
  EXPECT_EQ(windows.os.message_boxes().size(), 1u);

  // Accepted, but the download fails: 1, and only a log line tells.
  site.serve_manifest({{"version", "2.11"}, {"download_url", site.url("/p.exe")}});
  // 2.11 is not the skipped 2.10, so the question appears again, and this time it is accepted.
  windows.os.set_message_box_answer(platform::kIdOk);
  logging::Capture log;
  EXPECT_EQ(cli_check_update(), 1);
  // The nine bytes served for the executable matter only now, since no earlier step got as far as
  // downloading.
  EXPECT_TRUE(log.contains("cli_check_update: Скачанный файл слишком маленький")) << log.dump();
  EXPECT_TRUE(windows.processes.starts().empty());

  // A question that cannot be shown counts as a failure, not as a refusal by the user.
  windows.os.fail_message_boxes();
  EXPECT_EQ(cli_check_update(), 1);
}

// No answer is set, so the simulation's default stands, and the update goes ahead as accepted.
TEST(CommandLineCheck, AcceptedUpdateIsScheduledWithoutAWindow) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  // Guards the list of steps, which the exit actions may fill from another thread while the test
  // is polling it.
  std::mutex mutex;
  std::vector<std::string> steps;
  // Replaces the real ways to end the process, which would end the test run, and sets both delays
  // to zero. It is declared after the mutex and the list, so it is destroyed before them and its
  // references stay valid.
  detail::ExitActionsOverride exit({[&](platform::WebviewWindow&) {
                                      std::lock_guard<std::mutex> lock(mutex);
                                      steps.push_back("quit");
                                    },
                                    [&] {
                                      std::lock_guard<std::mutex> lock(mutex);
                                      steps.push_back("end");
                                    },
                                    std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", false);
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.exe")}});
  site.serve("/p.exe", update_test::filler(5242880));

  EXPECT_EQ(cli_check_update(), 0);
  ASSERT_EQ(windows.processes.starts().size(), 1u);
  EXPECT_EQ(windows.processes.starts()[0].argv[0], "cmd");
  // The exit may come after the call has returned, so the test waits for the first step. If none
  // comes, the comparison below fails on an empty list.
  test_wait::wait_for([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !steps.empty();
  });
  std::lock_guard<std::mutex> lock(mutex);
  // Without a window there is nothing to quit, so only the second action runs.
  EXPECT_EQ(steps, (std::vector<std::string>{"end"}));
}

// With the maker's key the bootstrap package needs its signed statement beside it; without a
// valid one the migration stops before unpacking, keeps no download and the panel opens.
TEST(InstallMigration, WithTheMakersKeyTheBootstrapPackageMustBeSigned) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  const auto maker = signature::SigningKey::generate();
  // Stays in force to the end of the test, so every case below is checked against this one key.
  const detail::PublicKeyOverride key(update_test::public_key_setting(maker));
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", false);
  const fs::path zip = test_env::make_dir("site") / "boot.zip";
  update_test::write_folder_build_zip(zip, "KORVAN", kMinZip);
  const fs::path updates = data_dir() / "updates";
  const std::string statement_path = std::string(update_test::BOOTSTRAP_PATH) + ".statement.json";
  const std::string bytes = update_test::read_file(zip);
  const std::string current = panel_defaults::PANEL_APP_VERSION;
  // The version in the file is a separate argument from the version that was signed, which lets a
  // case make them disagree.
  const auto statement_file = [](const std::string& version, const std::string& signature) {
    return Json({{"version", version}, {"statement_signature", signature}}).dump();
  };

  struct Case {
    std::string what;
    std::string served;
    std::string statement;  // the file beside it; empty: none there
    const char* refusal;
  };
  std::vector<Case> cases;
  for (const auto& c : update_test::signature_cases(maker, bytes, "zip", current)) {
    // An empty signature stands for a missing statement, which the loop below turns into a 404
    // answer.
    cases.push_back({c.what, c.served,
                     c.signature.empty() ? "" : statement_file(current, c.signature), c.refusal});
  }
  // The statement binds the bootstrap as it binds every update: what a site in other hands can
  // make of packages the maker really signed.
  const auto signed_as = [&](const char* type, const std::string& version, std::string system) {
    return update_test::statement_signature(maker, bytes, type, version, system);
  };
  cases.insert(
      cases.begin(),
      {{"an older release", bytes, statement_file("2.9.0", signed_as("zip", "2.9.0", "")),
        PACKAGE_OLDER_THAN_PANEL},
       {"an older release said to be the running version", bytes,
        statement_file(current, signed_as("zip", "2.9.0", "")), PACKAGE_SIGNATURE_INVALID},
       {"an executable's statement", bytes, statement_file(current, signed_as("exe", current, "")),
        PACKAGE_SIGNATURE_INVALID},
       {"signed for the other system", bytes,
        statement_file(current, signed_as("zip", current, update_test::other_system())),
        PACKAGE_SIGNATURE_INVALID},
       {"a version that is no version", bytes,
        statement_file("../2.10", signed_as("zip", current, "")), PACKAGE_SIGNATURE_INVALID},
       {"a newer release", bytes, statement_file("2.10", signed_as("zip", "2.10", "")), nullptr}});
  // The refusals first: the installing cases come last.
  std::stable_partition(cases.begin(), cases.end(),
                        [](const Case& c) { return c.refusal != nullptr; });
  // Starts expected so far. The recorder is not reset between cases, so the total is compared.
  std::size_t installs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes files and state left by the previous case. Otherwise an old archive or mark could be
    // taken for the result of this one.
    fs::remove_all(updates);
    fs::remove(update_state_file());
    site.serve(update_test::BOOTSTRAP_PATH, c.served);
    site.serve(statement_path, c.statement, c.statement.empty() ? 404 : 200);
    logging::Capture log;
    if (c.refusal != nullptr) {
      EXPECT_FALSE(maybe_auto_migrate_to_appdir());
      EXPECT_TRUE(log.contains(std::string("auto migrate: ") + c.refusal)) << log.dump();
      EXPECT_FALSE(marked());
      EXPECT_EQ(processes.starts().size(), installs);
      // The archive, its part file and the staging folder are checked one by one, because each
      // belongs to a different stage of the work.
      EXPECT_FALSE(fs::exists(updates / "panel-appdir-bootstrap.zip"));
      EXPECT_FALSE(fs::exists(updates / "panel-appdir-bootstrap.zip.part"));
      EXPECT_FALSE(fs::exists(updates / "staging-appdir-bootstrap"));
    } else {
      EXPECT_TRUE(maybe_auto_migrate_to_appdir()) << log.dump();
      EXPECT_TRUE(marked());
      // Counts up before comparing, so this case's own start is included.
      EXPECT_EQ(processes.starts().size(), ++installs);
    }
  }
  // One is the newer release added above and the other comes from the shared cases. This fails if
  // the table ever loses its accepted cases and tests refusals only.
  EXPECT_EQ(installs, 2u);
}

// --check-update tells of a refused package the way it tells of every failed installation.
TEST(CommandLineCheck, AnUnsignedPackageEndsWithOneAndTheRefusalInTheLog) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  // Only the public half of this key is kept, so nothing in this test could carry a valid
  // signature.
  const detail::PublicKeyOverride key(
      update_test::public_key_setting(signature::SigningKey::generate()));
  TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", false);
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.exe")}});
  // Large enough to pass the size check, so the missing statement is the only reason to refuse.
  site.serve("/p.exe", update_test::filler(kMinZip));
  site.serve("/p.exe.statement.json", "no such file", 404);
  windows.os.set_message_box_answer(platform::kIdOk);
  logging::Capture log;
  EXPECT_EQ(cli_check_update(), 1);
  EXPECT_TRUE(log.contains("cli_check_update: Пакет обновления не подписан")) << log.dump();
  // The statement is asked for before the package, so its absence saves the whole download.
  EXPECT_EQ(site.requests_to("/p.exe"), 0u) << "an unsigned package is not even fetched";
  EXPECT_TRUE(windows.processes.starts().empty());
}
