// Start at login: on Windows one value in the current user's Run key naming the panel's
// executable; elsewhere the desktop session's autostart entry (platform::LoginStart).
#pragma once

#include <optional>
#include <string>

#include "support/values.h"

namespace autostart {

inline constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* VALUE_NAME = "KORVAN Tavro Veltrin";

inline constexpr const char* NO_EXE_TEXT =
    "Не найден установленный .exe панели. Автозапуск доступен только для установленной версии.";

bool is_supported();
bool is_enabled();
// Switches the setting and returns the resulting state; throws with a message text.
bool set_enabled(bool enabled);
// Rewrites a set value that names another program than the launch target; never fails.
void sync_on_launch();
// {"supported": ..., "enabled": ...}
Json get_state();

namespace detail {
// The existing executable a login start should run, absolute; none in a source run without a
// build in its install folder.
std::optional<std::string> _launch_target();
// The launch target in double quotes: the Run value's data on Windows.
std::optional<std::string> _command();
}  // namespace detail

}  // namespace autostart
