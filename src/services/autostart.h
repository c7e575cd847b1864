// Start at login: the system's start-at-login entry (platform::LoginStart) naming the panel's
// executable. It counts as on when it exists, names a program and was not switched off by the
// user; the refresh at launch only ever rewrites an entry that is on.
#pragma once

#include <optional>
#include <string>

#include "support/values.h"

namespace autostart {

inline constexpr const char* NO_EXE_TEXT =
    "Не найден установленный .exe панели. Автозапуск доступен только для установленной версии.";

bool is_supported();
bool is_enabled();
// Switches the setting and returns the resulting state; throws with a message text, also when
// an existing entry could not be removed ("Не удалось убрать автозапуск: <reason>").
bool set_enabled(bool enabled);
// Rewrites a set value that names another program than the launch target; never fails.
void sync_on_launch();
// {"supported": ..., "enabled": ...}
Json get_state();

namespace detail {
// The existing executable a login start should run, absolute; none in a source run without a
// build in its install folder.
std::optional<std::string> _launch_target();
}  // namespace detail

}  // namespace autostart
