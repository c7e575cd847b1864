/*
 * Runs the tray icon on a detached thread and ends the program from its menu or from elsewhere.
 * The tray thread publishes its icon in shared state and then runs it; quit_app takes the icon
 * out, stops it and destroys the window. The quitting flag and icon_lock settle the race between a
 * starting icon and an early quit.
 */
#include "window/tray_service.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/paths.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "window/panel_state.h"

namespace tray_service {

namespace {

spdlog::logger& log() {
  return logging::get("tray_service");
}

constexpr int kIconSize = 32;
constexpr std::size_t kIcoImagesLooked = 32;

// Immortal: the tray thread and the quit path may use it while the process ends.
struct Shared {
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
  // An image of the exact size is used untouched; without one, the first image in the file is
  // scaled.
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

void run_tray(platform::WebviewWindow& window) {
  try {
    const auto image = choose_icon_image();
    std::vector<platform::TrayMenuItem> menu;
    menu.push_back({MENU_OPEN, true, [&window] { panel_state::restore_panel_ui(window); }});
    menu.push_back({MENU_QUIT, false, [&window] { quit_app(window); }});
    auto icon =
        platform::tray().create_icon(TRAY_NAME, image, paths::DISPLAY_NAME, std::move(menu));
    {
      std::lock_guard<std::mutex> lock(shared().icon_lock);
      // A quit that came first found no icon to stop: this one is never run.
      if (panel_state::is_quitting()) return;
      shared().tray_icon = icon;
    }
    // Called with icon_lock released, because quit_app needs that lock to reach the icon and stop
    // it.
    icon->run();
  } catch (const std::exception& e) {
    // Makes later closes minimise the window, since no icon would be there to bring it back.
    panel_state::tray_icon_failed();
    log().warn("Tray unavailable: {}", e.what());
  }
}

}  // namespace

platform::RgbaImage choose_icon_image() {
  const auto ico = paths::get_icon_ico_path();
  // The error_code form reports a failed lookup as false and does not throw.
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

bool start(platform::WebviewWindow& window, std::optional<std::filesystem::path> png_icon_path) {
  const auto png = png_icon_path.value_or(paths::get_tray_icon_path());
  std::error_code ec;
  if (!std::filesystem::exists(png, ec)) {
    log().warn("Tray icon not found: {}", path_text(png));
    return false;
  }
  // The thread is detached and nobody joins it, so the window must outlive the tray's use of this
  // reference.
  std::thread([&window] { run_tray(window); }).detach();
  return true;
}

void quit_app(platform::WebviewWindow& window) {
  // Must come before the icon is taken: a tray thread that gets the lock afterwards then sees the
  // flag and does not run its icon.
  panel_state::mark_quitting();
  std::shared_ptr<platform::TrayIcon> icon;
  {
    std::lock_guard<std::mutex> lock(shared().icon_lock);
    // Moved out under the lock and stopped outside it. A second quit finds no icon and goes
    // straight on to the window.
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

namespace detail {

void reset_for_tests() {
  std::lock_guard<std::mutex> lock(shared().icon_lock);
  shared().tray_icon = nullptr;
}

}  // namespace detail

}  // namespace tray_service
