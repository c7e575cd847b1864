// Windows: apply scripts are batch files started through cmd /c.
#include "platform/script_runner.h"

namespace platform {

template <>
ScriptRunner& make_default<ScriptRunner>() {
  return cmd_script_runner();
}

}  // namespace platform
