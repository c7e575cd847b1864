// The placeholder values an apply script is filled from, by name ("log", "install", ...), and
// the wait for the panel that both kinds share: the batch files (apply_scripts) and the sh
// scripts (apply_scripts_sh) take the same values.
#pragma once

#include <map>
#include <string>

namespace app_updater::detail {

using ScriptValues = std::map<std::string, std::string>;

// How the scripts wait for the panel to end: up to WAIT_TRIES tries about TRY_PAUSE_SEC apart;
// at the last one the panel is ended by force and given SETTLE_PAUSE_SEC to go (the folder
// install also pauses that long before its first try). The values "wait_tries", "try_pause" and
// "settle_pause" (whole numbers, seconds) replace these when given; the panel never gives them.
inline constexpr int WAIT_TRIES = 45;
inline constexpr int TRY_PAUSE_SEC = 1;
inline constexpr int SETTLE_PAUSE_SEC = 2;

// The whole number `name` of the values, `fallback` when it is not there; throws
// std::logic_error when it is not a small whole number.
int wait_value(const ScriptValues& values, const std::string& name, int fallback);

}  // namespace app_updater::detail
