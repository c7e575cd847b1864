// System identity, the named mutex with the thread's last error, and message boxes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service.h"

namespace platform {

using Handle = std::uintptr_t;  // 0 = no handle

constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr unsigned kMbOk = 0x0;
constexpr unsigned kMbYesNo = 0x4;
constexpr unsigned kMbIconError = 0x10;
constexpr unsigned kMbIconQuestion = 0x20;
constexpr unsigned kMbIconWarning = 0x30;
constexpr unsigned kMbIconInformation = 0x40;
constexpr int kIdOk = 1;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

class Os {
 public:
  virtual ~Os() = default;

  virtual bool is_windows() = 0;

  // CreateMutexW(no security attributes, not initially owned, name): a handle or 0.
  virtual Handle create_mutex(const std::string& name) = 0;
  // GetLastError of the calling thread, as left by the previous call.
  virtual std::uint32_t last_error() = 0;
  virtual void close_handle(Handle handle) = 0;

  // AllowSetForegroundWindow(ASFW_ANY): a process that has the foreground right (one started by
  // the user's click) passes it on, so the running panel it hands over to may come forward
  // instead of flashing its taskbar button. Nothing where windows take focus freely.
  virtual void allow_any_foreground() = 0;

  // MessageBoxW with no owner window; blocks until closed and returns the button's id.
  // Throws when the box cannot be shown.
  virtual int message_box(const std::string& text, const std::string& caption, unsigned style) = 0;
};

template <>
Os& make_default<Os>();

inline Os& os() {
  return get<Os>();
}

}  // namespace platform
