/*
 * Moves a running panel to the folder build in the install folder, and offers updates from the
 * command line. redirect_to_app_install_if_needed starts a folder build that is already there;
 * maybe_auto_migrate_to_appdir downloads one and schedules its installation. When either returns
 * true, a successor has been started and the caller has to end this process, as neither function
 * does so itself. cli_check_update goes through the same check and installer as the panel's own
 * update and returns an exit code.
 */
#include "update/migration.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/command_line_prompt.h"
#include "platform/os.h"
#include "platform/panel_instance.h"
#include "platform/processes.h"
#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "update/apply_scripts.h"
#include "update/installer.h"
#include "update/manifest.h"
#include "update/package_download.h"
#include "update/package_signature.h"
#include "update/package_unpack.h"
#include "update/update_site.h"
#include "update/update_state.h"

namespace app_updater {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return logging::get("app_updater");
}

// Links and dot segments are resolved before comparing, so that two spellings of one file count as
// equal. weakly_canonical also accepts a path whose last parts do not exist.
bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path left = fs::weakly_canonical(fs::absolute(a), ec);
  const fs::path right = fs::weakly_canonical(fs::absolute(b), ec);
  return left == right;
}

// Expects the state the caller has loaded and saves all of it, so its other entries are kept.
void mark_migrated(Json state) {
  state["appdir_migrated"] = true;
  save_state(state);
}

std::string or_question_mark(const Json& value) {
  const std::string text = values::text_or_empty(value);
  return text.empty() ? "?" : text;
}

std::string update_offer_text(const Json& check) {
  return "Доступна новая версия KORVAN Tavro Veltrin.\n\nСейчас: " +
         or_question_mark(check.value("current_version", Json())) +
         "\nНовая: " + or_question_mark(check.value("latest_version", Json())) +
         "\n\nРекомендуем обновить. Панель перезапустится.";
}

}  // namespace

bool redirect_to_app_install_if_needed() {
  if (!paths::is_running_onefile()) return false;
  const fs::path install_dir = paths::get_panel_install_dir();
  const fs::path installed_exe = install_dir / paths::EXE_NAME;
  if (!paths::is_onedir_install(install_dir)) return false;
  const auto running = paths::get_installed_exe_path();
  // Without this test the installed executable would start itself again, and so would each copy
  // after it.
  if (running && same_file_path(*running, installed_exe)) return false;

  platform::ProcessOptions options;
  options.creation_flags = platform::kCreateNoWindow;
  options.close_fds = true;
  options.working_dir = install_dir;
  // The started build must find no panel running: this one gives up its claim first, as its
  // run folders are removed only after it returns.
  platform::panel_instance().release();
  platform::processes().start_detached({path_text(fs::absolute(installed_exe))}, options);
  log().info("redirect to install folder: {}", path_text(installed_exe));
  return true;
}

bool maybe_auto_migrate_to_appdir() {
  // A package install stays where the package manager put it.
  if (!paths::is_packaged_build() || paths::is_package_install()) return false;
  Json state = load_state();
  const fs::path install_dir = paths::get_panel_install_dir();
  if (paths::is_onedir_install(install_dir)) {
    mark_migrated(state);
    return false;
  }
  // An installation by an earlier build under the former executable name is updated like a
  // missing one, whatever the mark says.
  if (values::truth(state.value("appdir_migrated", Json())) && !paths::is_running_onefile() &&
      !paths::holds_former_onedir_install(install_dir)) {
    // Reached only when the mark is set, this is not a onefile run and no former installation is
    // found. A onefile run goes on despite the mark, so a folder build that has since disappeared
    // is installed again.
    return false;
  }
  const fs::path updates_dir = paths::get_panel_data_dir() / "updates";
  fs::create_directories(updates_dir);
  try {
    const fs::path package = updates_dir / "panel-appdir-bootstrap.zip";
    const std::string bootstrap_url = site_addresses().bootstrap_url;
    // The bootstrap package has no manifest: its signed statement is the file beside it.
    log_if_updates_unsigned();
    // The signature check is an argument, so it is finished before the download begins; if it
    // throws, nothing is fetched.
    download_file(bootstrap_url, package, panel_defaults::MIN_ZIP_BYTES, "", MAX_PACKAGE_BYTES,
                  bootstrap_signature_check(bootstrap_url));
    const fs::path app_root = extract_zip(package, updates_dir / "staging-appdir-bootstrap");
    schedule_apply_update(app_root / paths::EXE_NAME, app_root);
    // Set only after the script has been scheduled, so a failed download or unpacking leaves the
    // state unmarked and a later start tries again. The mark does not prove that the copy
    // succeeded, as the script does its work after this process ends.
    mark_migrated(state);
    return true;
  } catch (const std::exception& e) {
    log().warn("auto migrate: {}", e.what());
    return false;
  }
}

int cli_check_update() {
  if (!paths::is_packaged_build()) return 0;
  Json check;
  try {
    check = check_for_update();
  } catch (const std::exception&) {
    return 0;
  }
  // check_for_update reports a failed fetch in this field instead of throwing. It counts as
  // nothing to offer, so being offline gives exit code 0.
  if (check.contains("error")) return 0;
  if (check.value("update_available", Json(false)) != Json(true) ||
      values::truth(check.value("skipped_this_version", Json()))) {
    return 0;
  }
  try {
    const auto answer = platform::command_line_prompt().ask(
        update_offer_text(check), CLI_UPDATE_CAPTION, CLI_UPDATE_BOX_STYLE);
    if (!answer) return 0;  // nobody was asked
    if (*answer != platform::kIdOk) {
      // Any answer but OK skips this version, so it is not offered here again; a release with
      // another version text is.
      skip_update_version(check.value("latest_version", Json("")));
      return 0;
    }
    // The manifest is fetched afresh, so the version installed can be newer than the one offered.
    // With no window to quit, the exit sequence only waits, by default 1 s and then 2 s, before
    // ending the process; the 0 returned below means scheduled, not installed.
    download_and_apply_update(nullptr);
    return 0;
  } catch (const std::exception& e) {
    log().warn("cli_check_update: {}", e.what());
    return 1;
  }
}

}  // namespace app_updater
