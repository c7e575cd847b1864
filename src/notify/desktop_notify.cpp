/*
 * Shows the panel's desktop notifications and plays their sounds. notify cleans the texts, decides
 * whether a toast is due, prepares the click link, plays the sound and then shows the toast,
 * falling back to a simpler one. The click protocol is registered on first need, and a
 * process-wide flag remembers the success. A click that arrives in this process is handed to
 * notify_ipc as an argument list.
 */
#include "notify/desktop_notify.h"

#include <atomic>

#include "notify/notify_ipc.h"
#include "platform/app_identity.h"
#include "platform/sound.h"
#include "platform/toasts.h"
#include "shell/paths.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/values.h"
#include "window/panel_state.h"

namespace desktop_notify {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return logging::get("desktop_notify");
}

// Set only after a registration succeeded, so a failed one is tried again by the next caller.
std::atomic<bool> _protocol_ready{false};

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// A click activated in this process goes through the same hand-off as a started second copy.
void hand_off_click(const std::string& uri) {
  try {
    // The list has the shape protocol_command_line gives a started copy: the program first, then
    // the clicked link.
    notify_ipc::try_handle_notify_argv({path_text(paths::start_program()), uri});
  } catch (const std::exception& e) {
    log().warn("toast click: {}", e.what());
  }
}

}  // namespace

namespace detail {

bool protocol_ready() {
  return _protocol_ready.load();
}
void forget_protocol_ready() {
  _protocol_ready.store(false);
}

// Windows puts the clicked link in place of %1. The quotes keep a program path or link with spaces
// in one argument.
std::string protocol_command_line() {
  return quoted(path_text(paths::start_program())) + " " + quoted("%1");
}

void _ensure_notify_protocol() {
  if (_protocol_ready.load()) return;
  try {
    platform::app_identity().register_protocol(paths::PROTOCOL, protocol_command_line());
    _protocol_ready.store(true);
  } catch (const std::exception& e) {
    log().warn("notify protocol registry: {}", e.what());
  }
}

std::optional<std::string> toast_image_uri() {
  // The order is the preference: korvan.png is used only when toast-icon.png is missing.
  for (const char* name : {"toast-icon.png", "korvan.png"}) {
    const fs::path image = paths::get_assets_dir() / name;
    if (!files::exists_quietly(image)) continue;
    std::string path = generic_path_text(fs::absolute(image));
    // A Windows path starts with its drive letter; a POSIX one with "/", which the three slashes
    // already stand for.
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return "file:///" + path;
  }
  return std::nullopt;
}

void _play_mp3(const fs::path& file, const std::string& alias) {
  // The alias names the sound's channel: a new start under it stops the sound still playing there.
  platform::sound().play(fs::absolute(file), alias);
}

void _play_notify_sound(const std::string& sound_kind) {
  const bool analyzer = sound_kind == "analyzer";
  const fs::path assets = paths::get_assets_dir();
  fs::path file = assets / (analyzer ? "notify-analyzer.mp3" : "notify-signal.mp3");
  // A missing analyzer sound falls back to the signal sound; when that is missing too, nothing is
  // played and no error is raised.
  if (!files::exists_quietly(file)) file = assets / "notify-signal.mp3";
  if (!files::exists_quietly(file)) return;
  try {
    // The channel follows the kind asked for, not the file chosen, so a fallback sound still plays
    // under the analyzer's alias.
    _play_mp3(file, analyzer ? ANALYZER_ALIAS : SIGNAL_ALIAS);
  } catch (const std::exception& e) {
    log().warn("notify sound failed: {}", e.what());
  }
}

}  // namespace detail

void ensure_notify_protocol() {
  detail::_ensure_notify_protocol();
}

// True means that no failure got this far, not that a sound was heard: disabled sound, missing
// files and a logged playback error give true as well.
bool play_notify_sound(const std::string& kind, bool sound_enabled) {
  if (!sound_enabled) return true;
  try {
    detail::_play_notify_sound(kind == "analyzer" ? "analyzer" : "signal");
    return true;
  } catch (const std::exception& e) {
    log().warn("play_notify_sound: {}", e.what());
    return false;
  }
}

std::optional<std::string> toasts_turned_off() {
  return platform::toasts().turned_off(paths::APP_ID);
}

// Returns true when the toast was shown or none was due, false when toasts are turned off or both
// attempts failed. A sound failure does not affect the result.
bool notify(const std::string& title, const std::string& message, const std::string& kind,
            const std::string& action, bool app_foreground, bool force_toast, bool sound_enabled) {
  std::string shown_title = values::trimmed(title);
  if (shown_title.empty()) shown_title = paths::DISPLAY_NAME;
  std::string body = values::trimmed(message);
  if (body.empty()) body = shown_title;
  // A hidden panel cannot be in the foreground, whatever the caller passed.
  if (panel_state::is_panel_hidden()) app_foreground = false;
  const bool forced = force_toast || kind == "signal" || kind == "tp";
  const bool toast_due = panel_state::should_show_windows_toast(app_foreground, forced);
  const std::optional<std::string> image = detail::toast_image_uri();
  const std::string sound_kind = kind == "analyzer" ? "analyzer" : "signal";

  std::string click_uri;
  const std::string clean_action = values::trimmed(action);
  // Without an action or a due toast there is nothing to click, so nothing is registered and the
  // link stays empty.
  if (!clean_action.empty() && toast_due) {
    detail::_ensure_notify_protocol();
    click_uri = std::string(paths::PROTOCOL) + ":" + clean_action;
  }

  // Comes before the toast checks so that the sound plays even when no toast is due or toasts are
  // turned off.
  if (sound_enabled) {
    try {
      detail::_play_notify_sound(sound_kind);
    } catch (const std::exception& e) {
      log().warn("notify sound failed: {}", e.what());
    }
  }
  if (!toast_due) return true;

  // Windows accepts a toast it will not show; say so rather than report it shown.
  if (const auto off = toasts_turned_off()) {
    log().warn("windows toast not shown: {}", *off);
    return false;
  }
  auto& toasts = platform::toasts();
  try {
    platform::FullToast toast;
    toast.title = shown_title;
    toast.body = body;
    toast.app_id = paths::APP_ID;
    // The toast itself stays silent because the sound is played separately above, or was switched
    // off.
    toast.audio = {{"silent", "true"}};
    if (image) {
      toast.image_uri = image;
      toast.image_placement = "appLogoOverride";
    }
    toast.click_uri = click_uri;
    toast.activate = hand_off_click;
    toasts.show_full(toast);
    log().info("windows toast shown: {}", shown_title);
    return true;
  } catch (const std::exception& e) {
    log().warn("windows toast failed: {}", e.what());
  }
  try {
    // The fallback passes only title, body and app id, so image and click link are lost.
    toasts.show_simple(shown_title, body, paths::APP_ID);
    log().info("windows toast fallback ok: {}", shown_title);
    return true;
  } catch (const std::exception& e) {
    log().warn("windows toast fallback failed: {}", e.what());
    return false;
  }
}

}  // namespace desktop_notify
