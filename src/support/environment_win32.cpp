/*
 * Uses the wide-character system calls and converts to and from UTF-8 at the boundary, so text
 * outside the ANSI code page survives. Blocks allocated by the shell functions are copied and then
 * released here.
 */
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>

#include "support/environment.h"
#include "support/utf16.h"

namespace environment {

std::optional<std::string> get(const char* name) {
  const wchar_t* value = _wgetenv(utf16::from_utf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return utf16::to_utf8(value);
}

void set(const char* name, const std::optional<std::string>& value) {
  // _wputenv keeps the C runtime's copy (read by _wgetenv) and the process block in step;
  // "NAME=" removes the variable.
  const std::wstring entry = utf16::from_utf8(name) + L"=" + utf16::from_utf8(value.value_or(""));
  _wputenv(entry.c_str());
}

std::filesystem::path home_dir() {
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return std::filesystem::absolute(profile);
  }
  wchar_t* known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known))) {
    std::filesystem::path out(known);
    CoTaskMemFree(known);
    return out;
  }
  // The block must be released after a failure too; CoTaskMemFree accepts null.
  CoTaskMemFree(known);
  return std::filesystem::current_path();
}

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A buffer that is too small makes the call return the buffer's size with a cut-off name, so
    // only a smaller length means a whole path.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Grows from 260 characters to 520, then 1040, until the path fits.
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> command_line(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // An unsplittable command line gives an empty list, without even the program's name.
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(utf16::to_utf8(wide[i]));
  // The pointers and strings share one block, so a single call frees them after the copying.
  LocalFree(wide);
  return args;
}

}  // namespace environment
