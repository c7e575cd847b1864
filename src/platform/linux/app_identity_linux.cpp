// Linux: the panel's identity is its launcher entry.
#include "platform/app_identity.h"

namespace platform {

template <>
AppIdentity& make_default<AppIdentity>() {
  static auto* instance =
      make_launcher_app_identity([]() -> AppLauncher& { return app_launcher(); }).release();
  return *instance;
}

}  // namespace platform
