// The notification-area icon: name, image, title and a menu with a default item. Its loop runs on
// the calling thread until the icon is stopped, and the menu actions run on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/service.h"

namespace platform {

// Straight (not premultiplied) RGBA pixels, row by row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

struct TrayMenuItem {
  std::string text;
  bool is_default = false;  // run when the icon itself is activated
  std::function<void()> action;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Shows the icon and runs its loop on the calling thread until stop(). Throws when the icon
  // cannot be shown.
  virtual void run() = 0;
  // Ends the loop and removes the icon; any thread.
  virtual void stop() = 0;
};

// Whether the desktop shows tray icons now, and why (for the log).
struct TrayPresence {
  bool shown = true;
  std::string reason;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Asks the desktop afresh; UI thread. A system whose notification area is always there keeps
  // this default.
  virtual TrayPresence presence() { return {true, "the notification area is always there"}; }
  virtual std::shared_ptr<TrayIcon> create_icon(const std::string& name, const RgbaImage& image,
                                                const std::string& title,
                                                std::vector<TrayMenuItem> menu) = 0;
};

template <>
Tray& make_default<Tray>();

inline Tray& tray() {
  return get<Tray>();
}

// Image files for the icon. Each throws std::runtime_error with a clear text on failure.
// The images of an ICO file in stored order, at most `limit` of them.
std::vector<RgbaImage> read_ico_images(const std::string& path, std::size_t limit);
RgbaImage read_png_image(const std::string& path);
// Lanczos (a = 3) resampling to exactly width by height.
RgbaImage resize_lanczos(const RgbaImage& image, int width, int height);

}  // namespace platform
