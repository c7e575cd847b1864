/*
 * Turns what COM calls hand back into UTF-8 text for messages and callers, and logs failures that
 * handlers must not let through.
 */
#include "platform/windows/webview2/com_support.h"

#include <cstdio>

#include "platform/windows/webview2/com_callback.h"
#include "support/logging.h"
#include "support/utf16.h"

namespace webview2 {

std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = utf16::to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(code) + " " + utf16::error_text(static_cast<unsigned long>(result));
}

void callback_failed(const char* what) noexcept {
  // Logging itself may throw, and an exception leaving a noexcept function would end the process.
  try {
    logging::get("webview_host").error("WebView2 handler failed: {}", what);
  } catch (...) {
  }
}

}  // namespace webview2
