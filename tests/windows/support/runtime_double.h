// The WebView2 runtime double's exported functions, found in the DLL the window host loaded, and
// its record read back as lines. Windows test builds only.
#pragma once

#include <windows.h>

#include <sstream>
#include <string>

// Call find() first and go on only if it returned true: the pointers are null until then, and the
// readers call record without a check.
struct RuntimeDouble {
  int (*record)(char*, int) = nullptr;
  BOOL (*page_message)(const wchar_t*, const wchar_t*) = nullptr;
  BOOL (*reload)() = nullptr;

  // GetModuleHandleW neither loads the DLL nor keeps it loaded, so the window host must have
  // loaded it already and the pointers last only as long as it stays.
  bool find() {
    HMODULE module = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    if (module == nullptr) return false;
    record = reinterpret_cast<int (*)(char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(module, "double_record")));
    page_message = reinterpret_cast<BOOL (*)(const wchar_t*, const wchar_t*)>(
        reinterpret_cast<void*>(GetProcAddress(module, "double_page_message")));
    reload = reinterpret_cast<BOOL (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "double_reload")));
    return record && page_message && reload;
  }
  std::string text() const {
    // The first call asks for the length; the 64 spare bytes leave room for lines added before the
    // second. Returning c_str() cuts the text at its first zero byte.
    std::string buffer(static_cast<std::size_t>(record(nullptr, 0)) + 64, '\0');
    record(buffer.data(), static_cast<int>(buffer.size()));
    return buffer.c_str();
  }
  // Matches a whole line, not a part of one.
  bool has(const std::string& line) const {
    std::istringstream lines(text());
    for (std::string each; std::getline(lines, each);) {
      if (each == line) return true;
    }
    return false;
  }
  // Empty when no line matches.
  std::string first_starting(const std::string& prefix) const {
    std::istringstream lines(text());
    for (std::string each; std::getline(lines, each);) {
      if (each.rfind(prefix, 0) == 0) return each;
    }
    return {};
  }
  std::string last_starting(const std::string& prefix) const {
    std::istringstream lines(text());
    std::string last;
    for (std::string each; std::getline(lines, each);) {
      if (each.rfind(prefix, 0) == 0) last = each;
    }
    return last;
  }
};
