/*
 * Finds a WebView2 Runtime and creates its environment through the runtime's client DLL.
 * look_up_runtime uses the folder named by the environment variable when that is set, otherwise
 * the registry's, machine before user. A candidate needs its DLL on disk and, where its version
 * can be read, one not below kMinimumRuntimeVersion. The lookup ends with a runtime, a failure
 * text, a too_old version or nothing at all. create_environment takes the runtime found and throws
 * when the DLL cannot be loaded, lacks the entry point or refuses the request.
 */
#include "platform/windows/webview2/runtime.h"

#include <algorithm>
#include <cwchar>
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

// nullopt covers a missing key, a missing or non-string value and an empty one, so the caller just
// goes on to the next root.
std::optional<std::wstring> installed_folder(HKEY root, const std::wstring& key, REGSAM view) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> folder;
  DWORD bytes = 0;
  // The first call asks only for the size in bytes.
  if (RegGetValueW(opened, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
          ERROR_SUCCESS &&
      bytes >= sizeof(wchar_t)) {
    // One character more than reported, all nulls, so the text is sure to end: 20 bytes give 11
    // characters. If the value has outgrown this by the second call, that call fails and no folder
    // is returned.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(opened, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, text.data(), &bytes) ==
            ERROR_SUCCESS &&
        text[0] != L'\0') {
      folder = std::wstring(text.data());
    }
  }
  RegCloseKey(opened);
  return folder;
}

namespace {

std::vector<unsigned long> version_numbers(const std::wstring& version) {
  std::vector<unsigned long> numbers;
  std::wstring part;
  // The loop runs one step past the end so that the last part is closed like the others: "120.0.5"
  // gives 120, 0, 5, and an empty text gives a single 0.
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i == version.size() || version[i] == L'.') {
      numbers.push_back(part.empty() ? 0 : std::wcstoul(part.c_str(), nullptr, 10));
      part.clear();
    } else {
      part += version[i];
    }
  }
  return numbers;
}

// Takes digits with exactly three dots, none at either end: "120.0.2210.55" passes, "120.0.2210"
// does not.
bool is_version(const std::wstring& text) {
  if (text.empty() || text.front() == L'.' || text.back() == L'.') return false;
  int dots = 0;
  for (wchar_t c : text) {
    if (c == L'.') {
      ++dots;
    } else if (c < L'0' || c > L'9') {
      return false;
    }
  }
  return dots == 3;
}

std::wstring file_version(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  // A block without fixed version data, or with its upper half 0, counts as having no version.
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) ||
      fixed == nullptr || fixed->dwFileVersionMS == 0) {
    return {};
  }
  // Each 32-bit half packs two numbers: 0x00780000 and 0x08A20037 give "120.0.2210.55".
  return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

}  // namespace

int compare_versions(const std::wstring& a, const std::wstring& b) {
  std::vector<unsigned long> x = version_numbers(a);
  std::vector<unsigned long> y = version_numbers(b);
  x.resize(std::max(x.size(), y.size()), 0);
  y.resize(x.size(), 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

std::wstring runtime_version(const std::wstring& folder, const std::wstring& client_dll) {
  // The folder's own name is used when it is a version; only otherwise is the DLL's version data
  // read. Trailing separators go first, since they would leave an empty name.
  std::wstring name = folder;
  while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name = name.substr(slash + 1);
  if (is_version(name)) return name;
  return file_version(client_dll);
}

std::wstring resolved_folder(const std::wstring& folder, const std::wstring& base) {
  // A drive letter or a leading separator counts as absolute. Otherwise "webview" with the base
  // "D:\app" becomes "D:\app\webview"; with an empty base it stays relative.
  const bool absolute = (folder.size() >= 2 && folder[1] == L':') ||
                        (!folder.empty() && (folder[0] == L'\\' || folder[0] == L'/'));
  if (absolute || base.empty()) return folder;
  std::wstring path = base;
  if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + folder;
}

}  // namespace detail

namespace {

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  // This size counts the closing null, while the second call returns the length without it: "abc"
  // gives 4, then 3. A variable that is set but empty counts as unset.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(written);
  if (value.empty()) return std::nullopt;
  return value;
}

std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and the full buffer size returned, so only a smaller length
    // proves it whole; otherwise the buffer doubles, from 260 to 520 and on.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

RuntimeLookup look_up_runtime(const std::wstring& client_state_key) {
  RuntimeLookup lookup;
  if (const auto named = environment_variable(kBrowserFolderVariable)) {
    // The variable names the runtime to use: a folder without one is an error, not a reason to
    // take another runtime in its place.
    const std::wstring folder = detail::resolved_folder(*named, executable_folder());
    const std::wstring dll = detail::client_dll_in(folder);
    if (!is_file(dll)) {
      lookup.failure = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: в папке \"" + utf16::to_utf8(folder) +
                       "\" нет WebView2 Runtime (не найден EBWebView\\x64\\"
                       "EmbeddedBrowserWebView.dll). Укажите папку с распакованным WebView2 "
                       "Runtime фиксированной версии или удалите эту переменную.";
      return lookup;
    }
    const std::wstring version = detail::runtime_version(folder, dll);
    // An unreadable version is let through: only one known to be too old is refused, and here that
    // ends the lookup without trying the registry.
    if (!version.empty() && detail::compare_versions(version, kMinimumRuntimeVersion) < 0) {
      lookup.too_old = version;
      return lookup;
    }
    lookup.runtime = Runtime{dll, kRuntimeEmbedded};
    return lookup;
  }
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    // KEY_WOW64_32KEY makes this 64-bit process read the 32-bit view of the registry.
    const auto folder = detail::installed_folder(root, client_state_key, KEY_WOW64_32KEY);
    if (!folder) continue;
    const std::wstring dll = detail::client_dll_in(*folder);
    // A key can remain after its files are gone, so the next root is tried.
    if (!is_file(dll)) continue;
    const std::wstring version = detail::runtime_version(*folder, dll);
    if (!version.empty() && detail::compare_versions(version, kMinimumRuntimeVersion) < 0) {
      // The first version found too old is kept for the report, but the search goes on.
      if (lookup.too_old.empty()) lookup.too_old = version;
      continue;
    }
    lookup.runtime = Runtime{dll, kRuntimeInstalled};
    // If the machine's runtime was too old and the user's fits, the lookup must not carry both
    // results.
    lookup.too_old.clear();
    return lookup;
  }
  return lookup;
}

std::optional<Runtime> find_runtime() {
  // The reason for finding none is lost here; look_up_runtime keeps it.
  return look_up_runtime().runtime;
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
  // Success means only that the request was accepted; the environment, or a later failure, goes to
  // the handler.
  const HRESULT result = entry(true, runtime.kind, user_data_folder.c_str(), nullptr, handler);
  if (FAILED(result)) {
    throw std::runtime_error("WebView2 environment: " +
                             utf16::error_text(static_cast<unsigned long>(result)));
  }
}

}  // namespace webview2
