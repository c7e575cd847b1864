/*
 * Switches the panel's start at login on and off and keeps the entry's command in step with the
 * executable's present path. The login entry itself is the only state, read anew on each call.
 * Switching reports failures by throwing, while the launch-time update only logs them.
 */
#include "services/autostart.h"

#include <filesystem>
#include <stdexcept>

#include "platform/login_start.h"
#include "shell/paths.h"
#include "support/logging.h"
#include "support/path_text.h"

namespace autostart {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return logging::get("autostart");
}

// The entry's command for the launch target; none without one.
std::optional<std::string> entry_command() {
  const auto target = detail::_launch_target();
  if (!target) return std::nullopt;
  return platform::login_start().command_for(text_path(*target));
}

}  // namespace

namespace detail {

// The path is made absolute because a login entry is not run from the panel's working directory. A
// failed existence check counts as no target.
std::optional<std::string> _launch_target() {
  const auto exe = paths::get_panel_launch_exe();
  if (!exe) return std::nullopt;
  const fs::path absolute = fs::absolute(*exe);
  std::error_code ec;
  if (!fs::exists(absolute, ec)) return std::nullopt;
  return path_text(absolute);
}

}  // namespace detail

bool is_supported() {
  return detail::_launch_target().has_value();
}

// The command is not compared with the current path, so an outdated entry still counts as on and
// sync_on_launch can update it.
bool is_enabled() {
  try {
    const auto entry = platform::login_start().read();
    return entry && !entry->disabled && !values::trimmed(entry->command).empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool set_enabled(bool enabled) {
  if (enabled) {
    const auto command = entry_command();
    // Checked before writing, so an existing entry stays as it was.
    if (!command) throw std::runtime_error(NO_EXE_TEXT);
    platform::login_start().write(*command);
    log().info("Автозапуск включён: {}", *command);
    return true;
  }
  bool removed = false;
  try {
    removed = platform::login_start().remove();
  } catch (const std::exception& e) {
    // The entry is still there and still starts the panel: the page must not show it off.
    const std::string text = std::string("Не удалось убрать автозапуск: ") + e.what();
    log().warn("{}", text);
    throw std::runtime_error(text);
  }
  // A false result is no failure: switching off twice succeeds, just without a log line.
  if (removed) log().info("Автозапуск выключен");
  return false;
}

void sync_on_launch() {
  try {
    // An entry that is missing or disabled is left alone, so a launch never turns autostart back
    // on.
    if (!is_enabled()) return;
    const auto command = entry_command();
    if (!command) return;
    const auto entry = platform::login_start().read();  // a vanished entry counts as different
    if (entry && entry->command == *command) return;
    platform::login_start().write(*command);
    log().info("Автозапуск: путь обновлён на {}", *command);
  } catch (const std::exception& e) {
    log().warn("sync_on_launch: {}", e.what());
  }
}

Json get_state() {
  Json state = Json::object();
  state["supported"] = is_supported();
  state["enabled"] = is_enabled();
  return state;
}

}  // namespace autostart
