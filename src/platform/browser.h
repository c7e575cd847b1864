// Opening a web address in the user's default browser (never through a shell).
#pragma once

#include <string>

#include "platform/service.h"

namespace platform {

class Browser {
 public:
  virtual ~Browser() = default;
  // Hands the address to the system's opener. Throws with the system's text when the hand-over
  // fails; returns false when it was handed over but no browser could be started.
  virtual bool open(const std::string& url) = 0;
};

template <>
Browser& make_default<Browser>();

inline Browser& browser() { return get<Browser>(); }

}  // namespace platform
