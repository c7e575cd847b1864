// Linux: a run without a window asks nobody.
#include "platform/command_line_prompt.h"

namespace platform {

template <>
CommandLinePrompt& make_default<CommandLinePrompt>() {
  return silent_prompt();
}

}  // namespace platform
