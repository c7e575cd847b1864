// Windows: the multimedia command interface, commands as given.
#include <windows.h>

#include <mmsystem.h>

#include "platform/mci.h"
#include "support/utf16.h"

namespace platform {

namespace {

class WindowsMci final : public Mci {
 public:
  std::uint32_t send_string(const std::string& command) override {
    return mciSendStringW(utf16::from_utf8(command).c_str(), nullptr, 0, nullptr);
  }
};

}  // namespace

template <>
Mci& make_default<Mci>() {
  static auto* instance = new WindowsMci();
  return *instance;
}

}  // namespace platform
