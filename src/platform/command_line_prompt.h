// A question put to the user by a run of the program that shows no window (the update check at
// the command line): Windows asks in a message box; Linux asks nobody and such a run just ends.
#pragma once

#include <optional>
#include <string>

#include "platform/service.h"

namespace platform {

class CommandLinePrompt {
 public:
  virtual ~CommandLinePrompt() = default;
  // The id of the button the user chose, or none where the system asks nobody. Throws when the
  // question cannot be shown.
  virtual std::optional<int> ask(const std::string& text, const std::string& caption,
                                 unsigned style) = 0;
};

template <>
CommandLinePrompt& make_default<CommandLinePrompt>();

inline CommandLinePrompt& command_line_prompt() {
  return get<CommandLinePrompt>();
}

// The two ways, so that either suite can run the other system's: a message box through the Os
// facility (Windows), and no question at all (Linux).
CommandLinePrompt& message_box_prompt();
CommandLinePrompt& silent_prompt();

}  // namespace platform
