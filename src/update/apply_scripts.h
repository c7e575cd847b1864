// The apply scripts: scripts that wait for the panel to end, install the update (copy a folder
// build into the install folder, or swap the executable), start the new panel and delete
// themselves. Batch files for the Windows command interpreter on Windows, POSIX sh scripts
// (apply_scripts_sh) elsewhere.
#pragma once

#include <filesystem>
#include <string>

#include "update/script_values.h"

namespace app_updater {

inline constexpr const char* APPLY_SCRIPT_NAME = "_apply_panel_update.bat";
inline constexpr const char* APPLY_LOG_NAME = "update_last.log";

// Writes and starts the folder-install script: the build in staging_dir (the app root) is
// copied into the install folder, whose copy of launch_exe is started afterwards. On Windows
// "cmd /c _apply_panel_update.bat"; elsewhere "/bin/sh _apply_panel_update.sh", which waits for
// this process by its id. Both in the data folder.
void schedule_apply_update(const std::filesystem::path& launch_exe,
                           const std::filesystem::path& staging_dir);

// Writes and starts the exe-replace script: current_exe is swapped for new_exe (the old one
// kept beside it with ".bak" appended) and started again.
void schedule_exe_replace(const std::filesystem::path& new_exe,
                          const std::filesystem::path& current_exe);

namespace detail {

// The scripts' text: lines joined by CR LF, no line break after the last. Path values are made
// safe for the command interpreter (a "%" doubled; "^ & | < > ( )" escaped where a path stands
// outside quotes), and single quotes doubled in the *_q values inside PowerShell strings.
std::string folder_install_script(const ScriptValues& values);
std::string exe_replace_script(const ScriptValues& values);
}  // namespace detail

}  // namespace app_updater
