// Moving packaged builds into the install folder, and the command-line update check: the three
// update stages of the start-up sequence.
#pragma once

namespace app_updater {

inline constexpr const char* CLI_UPDATE_CAPTION = "KORVAN Tavro Veltrin — обновление";
inline constexpr unsigned CLI_UPDATE_BOX_STYLE = 33;  // OK and Cancel, question icon

// A single-file build hands over to the folder build in the install folder: true when it started
// that executable (the process then ends with 0).
bool redirect_to_app_install_if_needed();

// Installs the folder build into the install folder when it is missing, silently: true when the
// folder-install script was started and the mark written (the process then ends with 0).
bool maybe_auto_migrate_to_appdir();

// --check-update: asks the user about a newer version and installs or skips it. Returns the
// process exit code, 0 or 1.
int cli_check_update();

}  // namespace app_updater
