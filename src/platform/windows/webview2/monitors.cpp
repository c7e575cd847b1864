/*
 * Converts between pixels and device-independent units and lists the monitors in those units.
 * Every scale factor is a DPI over kBaseDpi, and a DPI that is unknown (0) counts as kBaseDpi, so
 * no conversion divides by zero.
 */
#include "platform/windows/webview2/monitors.h"

#include <shellscalingapi.h>

namespace platform::windows {

namespace {

UINT known(UINT dpi) {
  return dpi == 0 ? kBaseDpi : dpi;
}

struct Monitor {
  RECT pixels;
  UINT dpi;
};

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> monitors;
  // The callback captures nothing, as a C callback must, so the vector travels through the LPARAM.
  // A monitor whose details cannot be read is left out, and TRUE keeps the enumeration going.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(monitor, &info)) {
          reinterpret_cast<std::vector<Monitor>*>(data)->push_back(
              {info.rcMonitor, monitor_dpi(monitor)});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

ScreenArea in_units(const Monitor& monitor) {
  const RECT& r = monitor.pixels;
  return {to_units(r.left, monitor.dpi), to_units(r.top, monitor.dpi),
          to_units(r.right - r.left, monitor.dpi), to_units(r.bottom - r.top, monitor.dpi)};
}

}  // namespace

int to_pixels(int units, UINT dpi) {
  // MulDiv rounds to the nearest integer and keeps a 64-bit product: at 1.5 times the base DPI,
  // 101 units become 152 pixels.
  return MulDiv(units, static_cast<int>(known(dpi)), static_cast<int>(kBaseDpi));
}

int to_units(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(kBaseDpi), static_cast<int>(known(dpi)));
}

UINT window_dpi(HWND window) {
  return known(GetDpiForWindow(window));
}

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y))) return kBaseDpi;
  return known(x);
}

UINT primary_dpi() {
  // The primary monitor's top left corner is at the origin.
  return monitor_dpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::vector<ScreenArea> monitor_areas() {
  std::vector<ScreenArea> areas;
  for (const Monitor& monitor : all_monitors()) areas.push_back(in_units(monitor));
  return areas;
}

POINT point_to_pixels(int x, int y, UINT fallback_dpi) {
  UINT dpi = fallback_dpi;
  for (const Monitor& monitor : all_monitors()) {
    const ScreenArea area = in_units(monitor);
    // Right and bottom edges are exclusive, so adjoining monitors do not share them. With two
    // monitors at 1.5 times the base and the second starting at pixel 1920, its left edge is unit
    // 1280, and x = 1300 becomes pixel 1950.
    if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
      dpi = monitor.dpi;
      break;
    }
  }
  return POINT{to_pixels(x, dpi), to_pixels(y, dpi)};
}

}  // namespace platform::windows
