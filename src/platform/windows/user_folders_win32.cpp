// Windows: without APPDATA the per-user data folder lives in the home folder.
#include "platform/user_folders.h"

namespace platform {

template <>
UserFolders& make_default<UserFolders>() {
  return windows_user_folders();
}

}  // namespace platform
