// What the WebView2 host needs around COM: another interface of a runtime object, a string the
// runtime hands out, and an HRESULT as text.
#pragma once

#include <windows.h>

#include <string>

#include "platform/windows/com_apartment.h"

namespace webview2 {

// Asks `object` for another of its interfaces (one that declares its kIid) into `out`; false,
// with `out` empty, when it has none.
template <class Interface>
bool query(IUnknown* object, platform::windows::ComPtr<Interface>& out) {
  out.reset();
  if (object == nullptr ||
      FAILED(object->QueryInterface(Interface::kIid, reinterpret_cast<void**>(out.put())))) {
    out.reset();
  }
  return static_cast<bool>(out);
}

// A string the runtime handed out, as UTF-8; the runtime's memory is freed. Null gives "".
std::string take_string(LPWSTR text);

// "0x80070005 Access is denied."
std::string hresult_text(HRESULT result);

}  // namespace webview2
