// UTF-8 and UTF-16 text for the Win32 calls (Windows build only).
#pragma once

#include <string>
#include <string_view>

namespace utf16 {

// Invalid sequences become U+FFFD.
std::wstring from_utf8(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's text for a Win32 error code (FormatMessageW), without the trailing line break;
// "error N" when the system has none.
std::string error_text(unsigned long code);

}  // namespace utf16
