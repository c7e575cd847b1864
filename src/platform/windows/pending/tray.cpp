// Placeholder until the Shell_NotifyIconW tray exists: showing the icon fails with a clear text.
// The build drops this file once src/platform/windows/ has a tray_*.cpp of its own.
#include <stdexcept>

#include "platform/tray.h"

namespace platform {

namespace {

class PendingTray final : public Tray {
 public:
  std::shared_ptr<TrayIcon> create_icon(const std::string&, const RgbaImage&, const std::string&,
                                        std::vector<TrayMenuItem>) override {
    throw std::runtime_error(
        "the notification-area icon is not part of this Windows build yet (Shell_NotifyIconW)");
  }
};

}  // namespace

template <>
Tray& make_default<Tray>() {
  static auto* instance = new PendingTray();
  return *instance;
}

}  // namespace platform
