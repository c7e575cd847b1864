// Linux has no MCI: sounds are played only on Windows, so a command that still arrives here is a
// programming error and fails with a clear text.
#include <stdexcept>

#include "platform/mci.h"

namespace platform {

namespace {

class LinuxMci final : public Mci {
 public:
  std::uint32_t send_string(const std::string& command) override {
    throw std::logic_error("MCI commands exist only on Windows (asked for \"" + command + "\")");
  }
};

}  // namespace

template <>
Mci& make_default<Mci>() {
  static auto* instance = new LinuxMci();
  return *instance;
}

}  // namespace platform
