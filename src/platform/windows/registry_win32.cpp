// Windows: the current user's hive through the registry API, names and texts in UTF-16.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/registry.h"
#include "support/utf16.h"

namespace platform {

namespace {

// Takes the code that the registry function returned, because these calls report errors through
// their result and not through GetLastError. The number goes into both the exception and its text,
// so status 2 gives a message starting "[WinError 2]" and ending with the path under HKCU. Being
// noreturn, it lets query_value end without a return statement.
[[noreturn]] void fail(LSTATUS status, const std::string& what) {
  const auto code = static_cast<std::uint32_t>(status);
  throw RegistryError(code, "[WinError " + std::to_string(code) + "] " + utf16::error_text(code) +
                                ": HKCU\\" + what);
}

// HKEY is itself a pointer type, so unique_ptr is given the type it points to. The key is then
// closed on every way out, including when encode or fail throws.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Opens an existing key and never creates one: a missing key ends in a RegistryError. Callers ask
// for just the access right their one operation needs.
Key open_key(const std::string& key, REGSAM access) {
  HKEY opened = nullptr;
  const LSTATUS status =
      RegOpenKeyExW(HKEY_CURRENT_USER, utf16::from_utf8(key).c_str(), 0, access, &opened);
  if (status != ERROR_SUCCESS) fail(status, key);
  return Key(opened);
}

// Counts one character past size() so that the terminating NUL is stored too: "ab" becomes 6
// bytes, not 4.
std::vector<BYTE> wide_bytes(const std::wstring& text) {
  const auto* begin = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(begin, begin + (text.size() + 1) * sizeof(wchar_t));
}

// The value's data as Windows stores it, from its text form.
std::vector<BYTE> encode(const RegValue& value) {
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      return wide_bytes(utf16::from_utf8(value.data));
    case RegType::MultiSz: {
      // Texts separated by NUL in the text form; the stored list ends with an empty text.
      std::wstring list = utf16::from_utf8(value.data);
      // This NUL ends the last text, and wide_bytes adds the one that ends the list: "a", NUL, "b"
      // is stored as a, NUL, b, NUL, NUL.
      list.push_back(L'\0');
      return wide_bytes(list);
    }
    case RegType::Dword: {
      // Text that does not start with a number makes stoul throw a standard exception, not a
      // RegistryError, before anything is written.
      const DWORD number = static_cast<DWORD>(std::stoul(value.data));
      const auto* p = reinterpret_cast<const BYTE*>(&number);
      return std::vector<BYTE>(p, p + sizeof(number));
    }
    case RegType::Qword: {
      const ULONGLONG number = std::stoull(value.data);
      const auto* p = reinterpret_cast<const BYTE*>(&number);
      return std::vector<BYTE>(p, p + sizeof(number));
    }
    default:
      return std::vector<BYTE>(value.data.begin(), value.data.end());
  }
}

// The reverse of encode.
RegValue decode(DWORD type, const std::vector<BYTE>& bytes) {
  RegValue value;
  value.type = static_cast<RegType>(type);
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
    case RegType::MultiSz: {
      std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()),
                        bytes.size() / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      value.data = utf16::to_utf8(text);
      break;
    }
    case RegType::Dword: {
      DWORD number = 0;
      // The data's size need not match its type. Missing bytes stay zero and extra ones are
      // ignored: the two bytes 02 01 read as 258.
      std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof(number)));
      value.data = std::to_string(number);
      break;
    }
    case RegType::Qword: {
      ULONGLONG number = 0;
      std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof(number)));
      value.data = std::to_string(number);
      break;
    }
    default:
      value.data.assign(bytes.begin(), bytes.end());
  }
  return value;
}

class WindowsRegistry final : public Registry {
 public:
  void create_key(const std::string& key) override {
    HKEY created = nullptr;
    // A key that already exists is opened and counts as success, so the call can be repeated.
    // Missing parent keys are created along the way.
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, utf16::from_utf8(key).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &created, nullptr);
    if (status != ERROR_SUCCESS) fail(status, key);
    RegCloseKey(created);
  }

  void set_value(const std::string& key, const std::string& name, const RegValue& value) override {
    const Key opened = open_key(key, KEY_SET_VALUE);
    const std::vector<BYTE> data = encode(value);
    const LSTATUS status = RegSetValueExW(opened.get(), utf16::from_utf8(name).c_str(), 0,
                                          static_cast<DWORD>(value.type), data.data(),
                                          static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) fail(status, key + "\\" + name);
  }

  RegValue query_value(const std::string& key, const std::string& name) override {
    const Key opened = open_key(key, KEY_QUERY_VALUE);
    const std::wstring wide_name = utf16::from_utf8(name);
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status =
        RegQueryValueExW(opened.get(), wide_name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    // The first call asked for the size alone. If the value grows before it is read,
    // ERROR_MORE_DATA brings the new size and the loop tries again with a larger buffer. Another
    // status, such as a missing value, leaves the loop for fail.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      data.resize(size);
      status =
          RegQueryValueExW(opened.get(), wide_name.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_SUCCESS) {
        // The value may also have shrunk since it was measured, so the buffer is cut to the bytes
        // really read.
        data.resize(size);
        return decode(type, data);
      }
    }
    fail(status, key + "\\" + name);
  }

  void delete_value(const std::string& key, const std::string& name) override {
    const Key opened = open_key(key, KEY_SET_VALUE);
    // A value that does not exist is reported as an error too, so a caller that does not mind its
    // absence has to handle the exception.
    const LSTATUS status = RegDeleteValueW(opened.get(), utf16::from_utf8(name).c_str());
    if (status != ERROR_SUCCESS) fail(status, key + "\\" + name);
  }
};

}  // namespace

template <>
Registry& make_default<Registry>() {
  // Created on first use and never deleted, so it stays valid for code that runs while the process
  // shuts down.
  static auto* instance = new WindowsRegistry();
  return *instance;
}

}  // namespace platform
