// A window colour given as "#RRGGBB".
#pragma once

#include <windows.h>

#include <string>

namespace platform::windows {

// The colour as a COLORREF; black when the text is not such a colour.
COLORREF parse_colour(const std::string& text);

}  // namespace platform::windows
