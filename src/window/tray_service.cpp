#include "window/tray_service.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/paths.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "window/panel_state.h"
#include "window/window_state.h"

namespace tray_service {

namespace {

spdlog::logger& log() {
  return logging::get("tray_service");
}

constexpr int kIconSize = 32;
constexpr std::size_t kIcoImagesLooked = 32;

std::atomic<bool> _quitting{false};
std::atomic<bool> _hiding_to_tray{false};
std::atomic<bool> _icon_failed{false};

// Immortal: the tray thread and the quit path may use them while the process ends.
struct Shared {
  std::mutex close_lock;
  std::optional<bool> closes_to_tray;  // the behaviour last logged
  std::mutex restore_lock;
  bool restoring = false;
  std::mutex icon_lock;
  std::shared_ptr<platform::TrayIcon> tray_icon;
};
Shared& shared() {
  static auto* state = new Shared();
  return *state;
}

platform::RgbaImage icon_from_ico(const std::filesystem::path& ico) {
  const auto images = platform::read_ico_images(path_text(ico), kIcoImagesLooked);
  if (images.empty()) throw std::runtime_error("no images in " + path_text(ico));
  for (const auto& image : images) {
    if (image.width == kIconSize && image.height == kIconSize) return image;
  }
  return platform::resize_lanczos(images.front(), kIconSize, kIconSize);
}

platform::RgbaImage icon_from_png(const std::filesystem::path& png) {
  auto image = platform::read_png_image(path_text(png));
  if (std::max(image.width, image.height) == kIconSize) return image;
  return platform::resize_lanczos(image, kIconSize, kIconSize);
}

void clear_restoring() {
  std::lock_guard<std::mutex> lock(shared().restore_lock);
  shared().restoring = false;
}

void run_tray(platform::WebviewWindow& window) {
  try {
    const auto image = choose_icon_image();
    std::vector<platform::TrayMenuItem> menu;
    menu.push_back({MENU_OPEN, true, [&window] { restore_panel_ui(window); }});
    menu.push_back({MENU_QUIT, false, [&window] { quit_app(window); }});
    auto icon =
        platform::tray().create_icon(TRAY_NAME, image, paths::DISPLAY_NAME, std::move(menu));
    {
      std::lock_guard<std::mutex> lock(shared().icon_lock);
      // A quit that came first found no icon to stop: this one is never run.
      if (_quitting) return;
      shared().tray_icon = icon;
    }
    icon->run();
  } catch (const std::exception& e) {
    _icon_failed = true;
    log().warn("Tray unavailable: {}", e.what());
  }
}

// Whether a close may take the window off the screen: only where a tray shows our icon to bring
// it back. Logs the behaviour when it is first decided and whenever it changes.
bool close_hides_to_tray() {
  platform::TrayPresence presence;
  if (_icon_failed) {
    presence = {false, "the tray icon could not be shown"};
  } else {
    try {
      presence = platform::tray().presence();
    } catch (const std::exception& e) {
      presence = {false, e.what()};
    }
  }
  std::lock_guard<std::mutex> lock(shared().close_lock);
  if (shared().closes_to_tray != presence.shown) {
    shared().closes_to_tray = presence.shown;
    if (presence.shown) {
      log().info("closing the window hides it to the tray: {}", presence.reason);
    } else {
      log().info("closing the window minimises it, no tray can show it: {}", presence.reason);
    }
  }
  return presence.shown;
}

}  // namespace

platform::RgbaImage choose_icon_image() {
  const auto ico = paths::get_icon_ico_path();
  std::error_code ec;
  if (std::filesystem::exists(ico, ec)) {
    try {
      return icon_from_ico(ico);
    } catch (...) {
      // An unreadable ICO file falls back to the PNG tray icon.
    }
  }
  return icon_from_png(paths::get_tray_icon_path());
}

void start(platform::WebviewWindow& window, std::optional<std::filesystem::path> png_icon_path) {
  const auto png = png_icon_path.value_or(paths::get_tray_icon_path());
  std::error_code ec;
  if (!std::filesystem::exists(png, ec)) {
    log().warn("Tray icon not found: {}", path_text(png));
    return;
  }
  std::thread([&window] { run_tray(window); }).detach();
}

void restore_panel_ui(platform::WebviewWindow& window) {
  if (_quitting || _hiding_to_tray) return;
  {
    std::lock_guard<std::mutex> lock(shared().restore_lock);
    if (shared().restoring) return;
    shared().restoring = true;
  }
  try {
    panel_state::set_panel_hidden(false);
    window_state::show_window_from_tray(window);
  } catch (const std::exception& e) {
    log().warn("restore panel: {}", e.what());
    try {
      window.show();
    } catch (...) {
    }
  }
  clear_restoring();
}

void show_window(platform::WebviewWindow& window) {
  restore_panel_ui(window);
}

void hide_to_tray(platform::WebviewWindow& window) {
  window_state::post_on_ui(window, [&window] { _hide_to_tray_ui(window); });
}

void _hide_to_tray_ui(platform::WebviewWindow& window) {
  _hiding_to_tray = true;
  try {
    window_state::cancel_pending_timers();
    window_state::snapshot_window(window);
    panel_state::set_panel_hidden(true);
    if (close_hides_to_tray()) {
      window_state::hide_window_to_tray_form(window);
    } else {
      window_state::minimize_window_form(window);
    }
  } catch (const std::exception& e) {
    log().warn("hide to tray ui: {}", e.what());
  }
  _hiding_to_tray = false;
}

void quit_app(platform::WebviewWindow& window) {
  _quitting = true;
  try {
    window_state::mark_shutting_down();
  } catch (...) {
  }
  std::shared_ptr<platform::TrayIcon> icon;
  {
    std::lock_guard<std::mutex> lock(shared().icon_lock);
    icon = std::move(shared().tray_icon);
    shared().tray_icon = nullptr;
  }
  if (icon) {
    try {
      icon->stop();
    } catch (...) {
    }
  }
  try {
    window.destroy();
  } catch (const std::exception& e) {
    log().warn("window.destroy: {}", e.what());
  }
}

bool is_quitting() {
  return _quitting;
}

bool is_hiding_to_tray() {
  return _hiding_to_tray;
}

namespace detail {

void reset_for_tests() {
  _quitting = false;
  _hiding_to_tray = false;
  _icon_failed = false;
  {
    std::lock_guard<std::mutex> lock(shared().close_lock);
    shared().closes_to_tray.reset();
  }
  clear_restoring();
  std::lock_guard<std::mutex> lock(shared().icon_lock);
  shared().tray_icon = nullptr;
}

}  // namespace detail

}  // namespace tray_service
