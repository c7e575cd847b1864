#include "platform/windows/webview2/runtime.h"

#include <stdexcept>
#include <vector>

#include "support/utf16.h"

namespace webview2 {

namespace detail {

std::wstring client_dll_in(const std::wstring& folder) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  // This build is x64 only.
  return path + L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::optional<std::wstring> installed_folder(HKEY root, const std::wstring& key, REGSAM view) {
  DWORD bytes = 0;
  const DWORD flags =
      RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : RRF_SUBKEY_WOW6464KEY);
  if (RegGetValueW(root, key.c_str(), L"EBWebView", flags, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), L"EBWebView", flags, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring folder(text.data());
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace detail

namespace {

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(written);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Runtime> find_runtime() {
  if (const auto folder = environment_variable(kBrowserFolderVariable)) {
    const std::wstring dll = detail::client_dll_in(*folder);
    if (is_file(dll)) return Runtime{dll, kRuntimeEmbedded};
  }
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      const auto folder = detail::installed_folder(root, detail::kClientStateKey, view);
      if (!folder) continue;
      const std::wstring dll = detail::client_dll_in(*folder);
      if (is_file(dll)) return Runtime{dll, kRuntimeInstalled};
    }
  }
  return std::nullopt;
}

void create_environment(const Runtime& runtime, const std::wstring& user_data_folder,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Kept loaded: the runtime's objects live in it until the process ends.
  HMODULE module = LoadLibraryW(runtime.client_dll.c_str());
  if (module == nullptr) {
    throw std::runtime_error("WebView2 runtime " + utf16::to_utf8(runtime.client_dll) + ": " +
                             utf16::error_text(GetLastError()));
  }
  auto entry = reinterpret_cast<CreateEnvironmentEntry>(
      reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentEntryName)));
  if (entry == nullptr) {
    throw std::runtime_error("WebView2 runtime " + utf16::to_utf8(runtime.client_dll) + " has no " +
                             kCreateEnvironmentEntryName);
  }
  const HRESULT result = entry(true, runtime.kind, user_data_folder.c_str(), nullptr, handler);
  if (FAILED(result)) {
    throw std::runtime_error("WebView2 environment: " +
                             utf16::error_text(static_cast<unsigned long>(result)));
  }
}

}  // namespace webview2
