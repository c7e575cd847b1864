/*
 * Repacks "#RRGGBB" text, where red is highest, into a COLORREF, where red is lowest: "#ff8000"
 * becomes 0x000080ff.
 */
#include "platform/windows/webview2/colour.h"

namespace platform::windows {

COLORREF parse_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return RGB(0, 0, 0);
  try {
    const unsigned long value = std::stoul(text.substr(1), nullptr, 16);
    return RGB((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
  } catch (...) {
    return RGB(0, 0, 0);
  }
}

}  // namespace platform::windows
