// The panel's app identity (platform::AppIdentity), kept up to date once per start: on Windows
// the process's app user model id and a Start-menu shortcut carrying the same id, so that Windows
// shows the panel's toasts under its own name and icon; on Linux the launcher entry of a packaged
// build, which also makes it the click protocol's handler. A marker in the per-user folder
// records what was written, so that the entry is rewritten only when the version, the program or
// the icon changed or the entry is gone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app_identity {

// Once per start, on the background set-up thread. Failures it does not handle itself (marker
// or folders that cannot be read, created or written) reach the caller.
void setup_app_notifications();

namespace detail {

std::filesystem::path marker_path();  // %APPDATA%\KORVAN-Tavro-Veltrin\aumid.txt
// "<version>|<program>", then "|<icon>" when the icon exists.
std::string marker_text(const std::filesystem::path& target,
                        const std::optional<std::filesystem::path>& icon);

}  // namespace detail

}  // namespace app_identity
