// The apply scripts for systems without the Windows command interpreter: POSIX sh counterparts
// of the batch files, step for step. They wait for the panel process that started them (by its
// id), install the update so that a failure leaves the old installation as it was, start the new
// panel, log every step to update_last.log and tell the user about a failure with a desktop
// notification or a dialog.
#pragma once

#include <string>

#include "update/script_values.h"

namespace app_updater {

inline constexpr const char* POSIX_APPLY_SCRIPT_NAME = "_apply_panel_update.sh";

namespace detail {

// Values, each a plain text (the script quotes them): log, panel_pid (digits), install, staging,
// launch_exe, desktop_exe, former_exe (the executable's name in earlier builds, in the install
// folder), script, copy_failed_text, exe_missing_text.
std::string folder_install_sh(const ScriptValues& values);

// Values: log, panel_pid, backup, current_exe, current_dir, new_exe, script, copy_failed_text.
std::string exe_replace_sh(const ScriptValues& values);

}  // namespace detail

}  // namespace app_updater
