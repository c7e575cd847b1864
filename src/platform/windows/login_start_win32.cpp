// Windows: start at login is the Run value in the current user's hive.
#include "platform/login_start.h"

namespace platform {

template <>
LoginStart& make_default<LoginStart>() {
  return run_key_login_start();
}

}  // namespace platform
