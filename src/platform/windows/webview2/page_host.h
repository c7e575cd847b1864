// The runtime folder as the page's own web site: mapped to a virtual host name, so the page can
// read nothing outside it.
#pragma once

#include <windows.h>

#include <string>

#include "platform/windows/webview2/webview2.h"

namespace platform::windows {

// "https://<page host>/"
std::wstring page_origin();

// The page's address: `page` (relative to the runtime folder) on the page host.
std::wstring page_address(const std::string& page);

// Maps the process's current folder, the runtime folder, to the page host.
HRESULT map_runtime_folder(webview2::ICoreWebView2_3& view);

}  // namespace platform::windows
