// Windows: the panel's identity is its app id, Start-menu shortcut and protocol key.
#include "platform/app_identity.h"

namespace platform {

template <>
AppIdentity& make_default<AppIdentity>() {
  return windows_app_identity();
}

}  // namespace platform
