// The monitors attached to the desktop, as the host reports them.
#pragma once

#include <vector>

#include "platform/webview_host.h"

namespace platform::windows {

std::vector<ScreenArea> monitor_areas();

}  // namespace platform::windows
