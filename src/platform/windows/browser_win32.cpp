// Windows: ShellExecuteW hands a web address to the user's default browser. Only http and https
// addresses are handed over: ShellExecuteW would also start a program named by a path.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/browser.h"
#include "support/utf16.h"

namespace platform {

namespace {

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

bool is_web_address(const std::string& url) {
  std::string start = url.substr(0, 8);
  std::transform(start.begin(), start.end(), start.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return start.rfind("http://", 0) == 0 || start.rfind("https://", 0) == 0;
}

class WindowsBrowser final : public Browser {
 public:
  bool open(const std::string& url) override {
    if (!is_web_address(url)) {
      throw std::runtime_error("cannot open " + url + ": not an http or https address");
    }
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", utf16::from_utf8(url).c_str(), nullptr, nullptr, kShowNormal));
    // ShellExecuteW's result above 32 means success; below is an error number.
    if (result <= 32) {
      throw std::runtime_error("cannot open " + url + ": " +
                               utf16::error_text(static_cast<unsigned long>(result)));
    }
    return true;
  }
};

}  // namespace

template <>
Browser& make_default<Browser>() {
  static auto* instance = new WindowsBrowser();
  return *instance;
}

}  // namespace platform
