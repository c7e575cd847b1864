// Placeholder until WinRT toasts (with the tray balloon) exist: showing one fails with a clear
// text; the process's app id is set for real. The build drops this file once
// src/platform/windows/ has a toasts_*.cpp of its own.
#include <windows.h>

#include <shobjidl.h>

#include <stdexcept>

#include "platform/toasts.h"
#include "support/utf16.h"

namespace platform {

namespace {

constexpr const char* kNoToasts = "toasts are not part of this Windows build yet (WinRT toasts)";

class PendingToasts final : public Toasts {
 public:
  void show_full(const FullToast&) override { throw std::runtime_error(kNoToasts); }
  void show_simple(const std::string&, const std::string&, const std::string&) override {
    throw std::runtime_error(kNoToasts);
  }
  void set_process_app_id(const std::string& app_id) override {
    SetCurrentProcessExplicitAppUserModelID(utf16::from_utf8(app_id).c_str());
  }
};

}  // namespace

template <>
Toasts& make_default<Toasts>() {
  static auto* instance = new PendingToasts();
  return *instance;
}

}  // namespace platform
