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

// The stable channel's client-state key, relative to the root key.
inline constexpr const wchar_t* kClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The variable the SDK's loader reads for a fixed-version runtime folder.
inline constexpr const wchar_t* kBrowserFolderVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The oldest runtime the declarations of webview2.h work with: SetVirtualHostNameToFolderMapping
// (ICoreWebView2_3) and DefaultBackgroundColor (ICoreWebView2Controller2) came with SDK
// 1.0.774.44, which needs runtime 89.0.774.44.
inline constexpr const wchar_t* kMinimumRuntimeVersion = L"89.0.774.44";

struct RuntimeLookup {
  std::optional<Runtime> runtime;  // the runtime to use, when there is one
  // No runtime to use: the version of one that was found but is older than the minimum (the
  // user must update it), or a text saying why the folder the variable names cannot be used.
  std::wstring too_old;
  std::string failure;
};

// A fixed-version runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (a relative folder is taken
// from the executable's folder): used when its client DLL is there, otherwise a failure that
// names the folder; nothing else is tried then. Without the variable, the installed runtime's
// client-state key under HKLM, then HKCU, opened with KEY_WOW64_32KEY as the SDK's loader does.
// A runtime whose client DLL is missing does not count; one older than kMinimumRuntimeVersion is
// skipped (its version is kept for the user's box).
// `client_state_key`: tests read their own.
RuntimeLookup look_up_runtime(const std::wstring& client_state_key = kClientStateKey);
// look_up_runtime()'s runtime alone.
std::optional<Runtime> find_runtime();

// Loads the runtime's DLL (kept loaded for the life of the process) and calls its entry point;
// the handler is called later on this thread's message loop. Throws std::runtime_error with a
// clear text when the DLL or its entry point is missing or the call is refused.
void create_environment(const Runtime& runtime, const std::wstring& user_data_folder,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

namespace detail {

// The client DLL of the runtime installed in `folder` (the folder whose last name is its version).
std::wstring client_dll_in(const std::wstring& folder);

// The runtime folder that the value "EBWebView" of `key` under `root` names, the key opened
// through `view` (KEY_WOW64_32KEY or KEY_WOW64_64KEY); nothing when the key or value is missing.
std::optional<std::wstring> installed_folder(HKEY root, const std::wstring& key, REGSAM view);

// Compares two dotted versions number by number (a missing number counts as 0): <0, 0 or >0.
int compare_versions(const std::wstring& a, const std::wstring& b);
// The version a runtime folder's name gives ("...\Application\120.0.2210.91"), or the client
// DLL's own file version; empty when neither tells.
std::wstring runtime_version(const std::wstring& folder, const std::wstring& client_dll);
// `folder` as it is when absolute, else taken from `base`.
std::wstring resolved_folder(const std::wstring& folder, const std::wstring& base);

}  // namespace detail

}  // namespace webview2
