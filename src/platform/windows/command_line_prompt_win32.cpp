// Windows: a run without a window asks in a message box.
#include "platform/command_line_prompt.h"

namespace platform {

template <>
CommandLinePrompt& make_default<CommandLinePrompt>() {
  return message_box_prompt();
}

}  // namespace platform
