// Linux: the per-user data folder lives under $XDG_DATA_HOME, earlier in the home folder.
#include "platform/user_folders.h"

namespace platform {

template <>
UserFolders& make_default<UserFolders>() {
  return xdg_user_folders();
}

}  // namespace platform
