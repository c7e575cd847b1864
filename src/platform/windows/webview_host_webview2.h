// The Windows web-view host: a Win32 top-level window holding an Edge WebView2 control per panel
// window. The process's host is made by make_default<WebviewHost>(); tests make their own.
#pragma once

#include <memory>
#include <string>

#include "platform/webview_host.h"

namespace platform::windows {

// The host name the runtime folder is mapped to: the page is https://<host>/ui/index.html.
inline constexpr const wchar_t* kPageHost = L"panel.korvan.example";

// The window class of the panel windows (tests find the window by it).
inline constexpr const wchar_t* kPanelWindowClass = L"KorvanPanelWindow";

std::unique_ptr<WebviewHost> make_webview2_host();

// The text of the box shown when no WebView2 runtime is installed.
std::string missing_runtime_text();

}  // namespace platform::windows
