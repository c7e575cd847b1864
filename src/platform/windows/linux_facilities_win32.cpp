// Facilities that only the Linux desktop uses. Windows has its own ways for each (the named
// mutex and the action file for a second start, the Start-menu shortcut and the protocol key for the launcher), and the
// callers take those when the system is Windows. Reaching one of these is a fault in the caller:
// each fails with a text that names the Windows way.
#include <stdexcept>

#include "platform/app_launcher.h"

namespace platform {

namespace {

[[noreturn]] void not_on_windows(const char* facility, const char* windows_way) {
  throw std::runtime_error(std::string(facility) + " is not used on Windows; Windows uses " +
                           windows_way);
}

class WindowsAppLauncher final : public AppLauncher {
 public:
  bool installed() override { fail(); }
  void install(const LauncherEntry&) override { fail(); }

 private:
  [[noreturn]] static void fail() {
    not_on_windows("the XDG launcher entry", "the Start-menu shortcut and the protocol key");
  }
};

}  // namespace

template <>
AppLauncher& make_default<AppLauncher>() {
  static auto* instance = new WindowsAppLauncher();
  return *instance;
}

}  // namespace platform
