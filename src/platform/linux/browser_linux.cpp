// Linux: GIO's default handler for the address's scheme (xdg-open's job, without a shell).
#include <gio/gio.h>

#include <stdexcept>

#include "platform/browser.h"

namespace platform {

namespace {

class LinuxBrowser final : public Browser {
 public:
  bool open(const std::string& url) override {
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    if (!launched) {
      const std::string reason = error ? error->message : "no handler";
      if (error) g_error_free(error);
      throw std::runtime_error("cannot open " + url + ": " + reason);
    }
    return true;
  }
};

}  // namespace

template <>
Browser& make_default<Browser>() {
  static LinuxBrowser* instance = new LinuxBrowser();
  return *instance;
}

}  // namespace platform
