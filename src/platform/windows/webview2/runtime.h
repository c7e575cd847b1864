// Finding the installed WebView2 runtime the way the SDK's loader does, and starting an
// environment through the entry point of the runtime's own DLL (there is no loader library in
// this build).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/windows/webview2/webview2.h"

namespace webview2 {

struct Runtime {
  std::wstring client_dll;  // ...\EBWebView\x64\EmbeddedBrowserWebView.dll
  RuntimeKind kind = kRuntimeInstalled;
};

// The variable the SDK's loader reads for a fixed-version runtime folder.
inline constexpr const wchar_t* kBrowserFolderVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// A fixed-version runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER first; otherwise the
// installed runtime's client-state key under HKLM, then HKCU, each read through the 32-bit
// registry view (WOW6432Node) and then the native one. Only a runtime whose client DLL exists
// counts. Nothing when no runtime is there.
std::optional<Runtime> find_runtime();

// Loads the runtime's DLL (kept loaded for the life of the process) and calls its entry point;
// the handler is called later on this thread's message loop. Throws std::runtime_error with a
// clear text when the DLL or its entry point is missing or the call is refused.
void create_environment(const Runtime& runtime, const std::wstring& user_data_folder,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

namespace detail {

// The stable channel's client-state key, relative to the root key.
inline constexpr const wchar_t* kClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The client DLL of the runtime installed in `folder` (the folder whose last name is its version).
std::wstring client_dll_in(const std::wstring& folder);

// The runtime folder that the value "EBWebView" of `key` under `root` names, read through
// `view` (KEY_WOW64_32KEY or KEY_WOW64_64KEY); nothing when the key or value is missing.
std::optional<std::wstring> installed_folder(HKEY root, const std::wstring& key, REGSAM view);

}  // namespace detail

}  // namespace webview2
