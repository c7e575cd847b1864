/*
 * Serves the process's current folder to the web view as an https site, with the mapping and the
 * page address built on one host name.
 */
#include "platform/windows/webview2/page_host.h"

#include <filesystem>

#include "platform/windows/webview2/host_names.h"
#include "support/path_text.h"
#include "support/utf16.h"

namespace platform::windows {

// The closing slash ends the host name, so a prefix test cannot match a longer one.
std::wstring page_origin() {
  return std::wstring(L"https://") + kPageHost + L"/";
}

std::wstring page_address(const std::string& page) {
  return page_origin() + utf16::from_utf8(page);
}

HRESULT map_runtime_folder(webview2::ICoreWebView2_3& view) {
  const std::wstring root = utf16::from_utf8(path_text(std::filesystem::current_path()));
  return view.SetVirtualHostNameToFolderMapping(kPageHost, root.c_str(),
                                                webview2::kHostResourceAccessDeny);
}

}  // namespace platform::windows
