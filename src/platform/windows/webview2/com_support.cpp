#include "platform/windows/webview2/com_support.h"

#include <cstdio>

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

}  // namespace webview2
