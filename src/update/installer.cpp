#include "update/installer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "shell/process_end.h"
#include "support/logging.h"
#include "support/text.h"
#include "support/timer.h"
#include "update/apply_scripts.h"
#include "update/manifest.h"
#include "update/package_download.h"
#include "update/package_signature.h"
#include "update/package_unpack.h"
#include "update/versions.h"
#include "window/tray_service.h"

namespace app_updater {

namespace fs = std::filesystem;

namespace {

std::mutex& actions_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::optional<detail::ExitActions>& overridden_actions() {
  static auto* slot = new std::optional<detail::ExitActions>();
  return *slot;
}

detail::ExitActions exit_actions() {
  {
    std::lock_guard<std::mutex> lock(actions_mutex());
    if (overridden_actions()) return *overridden_actions();
  }
  return detail::ExitActions{
      [](platform::WebviewWindow& window) { tray_service::quit_app(window); },
      // Ends without the quit path's clean-up; this run's own folders still go.
      [] { process_end::end_now(0); }};
}

// Runs on the first timer's thread: quit the panel, then end the process whether or not the
// window closed in time.
void exit_app(platform::WebviewWindow* window, const detail::ExitActions& actions) {
  if (window != nullptr) {
    try {
      actions.quit_window(*window);
    } catch (...) {
      // The second timer ends the process all the same.
    }
  }
  OneShotTimer::start(actions.exit_delay, actions.end_process);
}

}  // namespace

Json download_and_apply_update(platform::WebviewWindow* window) {
  if (!paths::is_packaged_build()) throw std::runtime_error(UPDATE_ONLY_PACKAGED);
  // The package manager owns a package's files: nothing is written over them.
  if (paths::is_package_install()) throw std::runtime_error(UPDATE_BY_PACKAGE_MANAGER);
  const auto current_exe = paths::get_installed_exe_path();
  std::error_code ec;
  if (!current_exe || !fs::exists(*current_exe, ec)) {
    throw std::runtime_error(CURRENT_EXE_NOT_FOUND);
  }

  // One fetch of the manifest decides both whether to install and what: the version found newer
  // is the version the maker's signature must confirm.
  log_if_updates_unsigned();
  const Json manifest = fetch_manifest();
  const std::string version = manifest["version"].get<std::string>();
  if (!version_gt(version, panel_defaults::PANEL_APP_VERSION)) {
    throw std::runtime_error(UPDATE_NOT_NEEDED);
  }
  const std::string download_url = manifest["download_url"].get<std::string>();
  std::string package_type = text_util::ascii_lower(manifest["package_type"].get<std::string>());
  if (package_type.empty()) package_type = "exe";
  const std::string sha256 = manifest["sha256"].get<std::string>();
  // Before any download: a package without the maker's signature is not even fetched.
  const PackageCheck signed_by_maker = package_signature_check(manifest);

  const fs::path updates_dir = paths::get_panel_data_dir() / "updates";
  fs::create_directories(updates_dir);

  std::int64_t bytes = 0;
  if (package_type == "zip") {
    const fs::path package = updates_dir / ("panel-" + version + ".zip");
    bytes = download_file(download_url, package, panel_defaults::MIN_ZIP_BYTES, sha256,
                          MAX_PACKAGE_BYTES, signed_by_maker);
    const fs::path app_root = extract_zip(package, updates_dir / ("staging-" + version));
    schedule_apply_update(app_root / paths::EXE_NAME, app_root);
  } else {
    const fs::path package = updates_dir / paths::EXE_NAME;
    bytes = download_file(download_url, package, panel_defaults::MIN_EXE_BYTES, sha256,
                          MAX_PACKAGE_BYTES, signed_by_maker);
    verify_download(package, panel_defaults::MIN_EXE_BYTES, sha256);
    schedule_exe_replace(package, *current_exe);
  }

  const detail::ExitActions actions = exit_actions();
  OneShotTimer::start(actions.quit_delay, [window, actions] { exit_app(window, actions); });

  Json answer = Json::object();
  answer["restarting"] = true;
  answer["bytes"] = bytes;
  answer["latest_version"] = version;
  answer["package_type"] = package_type;
  return answer;
}

namespace detail {

ExitActionsOverride::ExitActionsOverride(ExitActions actions) {
  std::lock_guard<std::mutex> lock(actions_mutex());
  overridden_actions() = std::move(actions);
}

ExitActionsOverride::~ExitActionsOverride() {
  std::lock_guard<std::mutex> lock(actions_mutex());
  overridden_actions().reset();
}

}  // namespace detail

}  // namespace app_updater
