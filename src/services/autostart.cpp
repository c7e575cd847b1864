#include "services/autostart.h"

#include <filesystem>
#include <stdexcept>

#include "platform/login_start.h"
#include "platform/os.h"
#include "platform/registry.h"
#include "shell/paths.h"
#include "support/logging.h"
#include "support/path_text.h"

namespace autostart {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return logging::get("autostart");
}

bool windows() {
  return platform::os().is_windows();
}

// Elsewhere than on Windows the setting is the desktop session's autostart entry, kept by the
// same rules as the Run value: it counts as on when it exists, names a program and was not
// switched off by the user; the refresh only ever rewrites an entry that is on.
std::optional<std::string> entry_command() {
  const auto target = detail::_launch_target();
  if (!target) return std::nullopt;
  return platform::login_start().command_for(*target);
}

bool entry_enabled() {
  try {
    const auto entry = platform::login_start().read();
    return entry && !entry->disabled && !values::trimmed(entry->command).empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool set_entry_enabled(bool enabled) {
  if (enabled) {
    const auto command = entry_command();
    if (!command) throw std::runtime_error(NO_EXE_TEXT);
    platform::login_start().write(*command);
    log().info("Автозапуск включён: {}", *command);
    return true;
  }
  try {
    if (platform::login_start().remove()) log().info("Автозапуск выключен");
  } catch (const std::exception& e) {
    log().warn("Не удалось убрать автозапуск: {}", e.what());
  }
  return false;
}

void sync_entry() {
  if (!entry_enabled()) return;
  const auto command = entry_command();
  if (!command) return;
  const auto entry = platform::login_start().read();
  if (entry && entry->command == *command) return;
  platform::login_start().write(*command);
  log().info("Автозапуск: путь обновлён на {}", *command);
}

}  // namespace

namespace detail {

std::optional<std::string> _launch_target() {
  const auto exe = paths::get_panel_launch_exe();
  if (!exe) return std::nullopt;
  const fs::path absolute = fs::absolute(*exe);
  std::error_code ec;
  if (!fs::exists(absolute, ec)) return std::nullopt;
  return path_text(absolute);
}

std::optional<std::string> _command() {
  const auto target = _launch_target();
  if (!target) return std::nullopt;
  return "\"" + *target + "\"";
}

}  // namespace detail

bool is_supported() {
  return detail::_launch_target().has_value();
}

bool is_enabled() {
  if (!windows()) return entry_enabled();
  try {
    const auto value = platform::registry().query_value(RUN_KEY, VALUE_NAME);
    return !values::trimmed(value.data).empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool set_enabled(bool enabled) {
  if (!windows()) return set_entry_enabled(enabled);
  auto& registry = platform::registry();
  if (enabled) {
    const auto command = detail::_command();
    if (!command) throw std::runtime_error(NO_EXE_TEXT);
    registry.create_key(RUN_KEY);
    registry.set_value(RUN_KEY, VALUE_NAME, {platform::RegType::Sz, *command});
    log().info("Автозапуск включён: {}", *command);
    return true;
  }
  try {
    registry.delete_value(RUN_KEY, VALUE_NAME);
    log().info("Автозапуск выключен");
  } catch (const platform::RegistryError& e) {
    if (!e.not_found()) log().warn("Не удалось убрать автозапуск: {}", e.what());
  } catch (const std::exception& e) {
    log().warn("Не удалось убрать автозапуск: {}", e.what());
  }
  return false;
}

void sync_on_launch() {
  try {
    if (!windows()) return sync_entry();
    if (!is_enabled()) return;
    const auto command = detail::_command();
    if (!command) return;
    auto& registry = platform::registry();
    std::optional<std::string> current;
    try {
      current = registry.query_value(RUN_KEY, VALUE_NAME).data;
    } catch (const platform::RegistryError& e) {
      if (!e.not_found()) throw;  // a vanished value counts as different
    }
    if (current == *command) return;
    registry.set_value(RUN_KEY, VALUE_NAME, {platform::RegType::Sz, *command});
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
