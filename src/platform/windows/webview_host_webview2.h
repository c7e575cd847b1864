// The Windows web-view host: a Win32 top-level window holding an Edge WebView2 control per panel
// window. The process's host is made by make_default<WebviewHost>(); tests make their own.
#pragma once

#include <memory>

#include "platform/webview_host.h"
#include "platform/windows/webview2/host_names.h"

namespace platform::windows {

std::unique_ptr<WebviewHost> make_webview2_host();

}  // namespace platform::windows
