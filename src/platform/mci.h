// The Windows multimedia command interface: mciSendStringW with a command text, no return
// buffer and no callback window.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service.h"

namespace platform {

class Mci {
 public:
  virtual ~Mci() = default;
  // The call's result: 0 for success, an MCI error number otherwise.
  virtual std::uint32_t send_string(const std::string& command) = 0;
};

template <>
Mci& make_default<Mci>();

inline Mci& mci() {
  return get<Mci>();
}

}  // namespace platform
