// Windows: the named mutex with the error its creation left, and MessageBoxW.
#include <windows.h>

#include <stdexcept>

#include "platform/os.h"
#include "support/utf16.h"

namespace platform {

namespace {

class WindowsOs final : public Os {
 public:
  bool is_windows() override { return true; }

  Handle create_mutex(const std::string& name) override {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, utf16::from_utf8(name).c_str());
    // Kept at once: anything called in between (a log line) may change the thread's value.
    last_error_ = GetLastError();
    return reinterpret_cast<Handle>(mutex);
  }

  std::uint32_t last_error() override { return last_error_; }

  void close_handle(Handle handle) override {
    if (handle != 0) CloseHandle(reinterpret_cast<HANDLE>(handle));
  }

  void allow_any_foreground() override { AllowSetForegroundWindow(ASFW_ANY); }

  int message_box(const std::string& text, const std::string& caption, unsigned style) override {
    const int answer = MessageBoxW(nullptr, utf16::from_utf8(text).c_str(),
                                   utf16::from_utf8(caption).c_str(), style | MB_SETFOREGROUND);
    if (answer == 0) {
      throw std::runtime_error("cannot show the message \"" + caption +
                               "\": " + utf16::error_text(GetLastError()));
    }
    return answer;
  }

 private:
  static inline thread_local std::uint32_t last_error_ = 0;
};

}  // namespace

template <>
Os& make_default<Os>() {
  static auto* instance = new WindowsOs();
  return *instance;
}

}  // namespace platform
