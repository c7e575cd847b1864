// Linux: apply scripts are POSIX sh scripts started as /bin/sh <script>.
#include "platform/script_runner.h"

namespace platform {

template <>
ScriptRunner& make_default<ScriptRunner>() {
  return sh_script_runner();
}

}  // namespace platform
