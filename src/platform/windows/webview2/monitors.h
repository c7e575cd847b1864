// The monitors attached to the desktop and their scale. The host speaks device-independent units
// to the code above it (1/96 inch: a pixel at 100 %), the unit GTK's logical pixels have on Linux,
// so window_state.json means the same on both targets; the windows themselves live in the pixels
// of the monitor they are on (the program is per-monitor DPI aware).
#pragma once

#include <windows.h>

#include <vector>

#include "platform/webview_host.h"

namespace platform::windows {

inline constexpr UINT kBaseDpi = 96;

// Rounded to the nearest; a DPI of 0 counts as kBaseDpi.
int to_pixels(int units, UINT dpi);
int to_units(int pixels, UINT dpi);

// The DPI the system gives the window, or of the monitor; kBaseDpi when it tells none.
UINT window_dpi(HWND window);
UINT monitor_dpi(HMONITOR monitor);
// The primary monitor's DPI: where a window made at the default position appears.
UINT primary_dpi();

// Each monitor's area in units, scaled by that monitor's own DPI.
std::vector<ScreenArea> monitor_areas();

// The pixel position of a point given in units: scaled by the DPI of the monitor whose area in
// units holds it, by `fallback_dpi` when none does.
POINT point_to_pixels(int x, int y, UINT fallback_dpi);

}  // namespace platform::windows
