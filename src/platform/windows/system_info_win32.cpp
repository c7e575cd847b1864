// Windows: the version the kernel reports (RtlGetVersion: GetVersionEx answers what the
// program's manifest asks for), Wine's own version where it runs, and the WebView2 runtime the
// window host would load (its folder is named after its version).
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/system_info.h"
#include "platform/windows/webview2/runtime.h"
#include "support/path_text.h"

namespace platform {

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
using WineGetVersionFunction = const char*(CDECL*)();

template <class Function>
Function ntdll_function(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace

std::string os_description() {
  std::string text = "Windows";
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (auto get_version = ntdll_function<RtlGetVersionFunction>("RtlGetVersion");
      get_version != nullptr && get_version(&info) == 0) {
    text += " " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
            "." + std::to_string(info.dwBuildNumber);
  }
  if (auto wine_version = ntdll_function<WineGetVersionFunction>("wine_get_version")) {
    text += std::string(" (Wine ") + wine_version() + ")";
  }
  return text;
}

std::string web_engine_description() {
  const auto runtime = webview2::find_runtime();
  if (!runtime) return "WebView2 runtime not installed";
  // <runtime folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
  const std::filesystem::path folder =
      std::filesystem::path(runtime->client_dll).parent_path().parent_path().parent_path();
  return "WebView2 runtime " + path_text(folder.filename());
}

}  // namespace platform
