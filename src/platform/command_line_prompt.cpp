// The two ways of asking from a run without a window. Built for both systems, so that each suite
// can run the other system's way.
#include "platform/command_line_prompt.h"

#include "platform/os.h"

namespace platform {

namespace {

class MessageBoxPrompt final : public CommandLinePrompt {
 public:
  std::optional<int> ask(const std::string& text, const std::string& caption,
                         unsigned style) override {
    return os().message_box(text, caption, style);
  }
};

class SilentPrompt final : public CommandLinePrompt {
 public:
  std::optional<int> ask(const std::string&, const std::string&, unsigned) override {
    return std::nullopt;
  }
};

}  // namespace

CommandLinePrompt& message_box_prompt() {
  static auto* instance = new MessageBoxPrompt();
  return *instance;
}

CommandLinePrompt& silent_prompt() {
  static auto* instance = new SilentPrompt();
  return *instance;
}

}  // namespace platform
