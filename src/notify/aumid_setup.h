// The panel's app identity: the process's app user model id and a Start-menu shortcut carrying
// the same id, so that Windows shows the panel's toasts under its own name and icon.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace aumid_setup {

inline constexpr const char* APP_ID = "KORVAN.TavroVeltrin";
inline constexpr std::chrono::seconds SHORTCUT_TIME_LIMIT{30};

// Once per start, on the background set-up thread. Elsewhere than on Windows a packaged build
// keeps its launcher entry (platform::AppLauncher) under the same marker rule instead. Failures it
// does not handle itself (marker or folders that cannot be read, created or written) reach the
// caller.
void setup_app_notifications();

namespace detail {

std::filesystem::path _exe_path();
std::filesystem::path _marker_path();    // %APPDATA%\KORVAN-Tavro-Veltrin\aumid.txt
std::filesystem::path _shortcut_path();  // Start-menu programs\KORVAN Tavro Veltrin.lnk
std::string marker_text(const std::filesystem::path& target,
                        const std::optional<std::filesystem::path>& icon);
// The PowerShell script that writes the shortcut; every path is inside single quotes.
std::string shortcut_script(const std::string& shortcut, const std::string& exe,
                            const std::string& app_id, const std::string& icon_text);
// True when the shortcut file exists after the attempt.
bool _create_shortcut_ps(const std::filesystem::path& exe, const std::filesystem::path& shortcut,
                         const std::string& app_id,
                         const std::optional<std::filesystem::path>& icon);

// The launcher entry, icon and protocol handler, rewritten only when the marker says the
// version, the program or the icon changed or the entry is gone.
void _setup_launcher();

}  // namespace detail

}  // namespace aumid_setup
