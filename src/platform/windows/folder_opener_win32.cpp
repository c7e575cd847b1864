// Windows: ShellExecuteW opens a folder in Explorer. Only a folder is handed over: a file's
// path would start the program it names.
#include <windows.h>

#include <shellapi.h>

#include <stdexcept>

#include "platform/folder_opener.h"
#include "support/path_text.h"
#include "support/utf16.h"

namespace platform {

namespace {

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

class WindowsFolderOpener final : public FolderOpener {
 public:
  void open(const std::filesystem::path& folder) override {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      throw std::runtime_error("cannot open " + path_text(folder) + ": not a folder");
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", folder.wstring().c_str(), nullptr, nullptr, kShowNormal));
    // ShellExecuteW's result above 32 means success; below is an error number.
    if (result <= 32) {
      throw std::runtime_error("cannot open " + path_text(folder) + ": " +
                               utf16::error_text(static_cast<unsigned long>(result)));
    }
  }
};

}  // namespace

template <>
FolderOpener& make_default<FolderOpener>() {
  static auto* instance = new WindowsFolderOpener();
  return *instance;
}

}  // namespace platform
