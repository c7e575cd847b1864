// Windows: without APPDATA the per-user data folder lives in the home folder; the desktop and
// the Start menu's programs come from the Known Folders API.
#include <windows.h>

#include <shlobj.h>

#include "platform/user_folders.h"

namespace platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path &&
      *path != L'\0') {
    folder = std::filesystem::path(std::wstring(path));
  }
  CoTaskMemFree(path);
  return folder;
}

class KnownUserFolders final : public UserFolders {
 public:
  std::filesystem::path data_home() override { return windows_user_folders().data_home(); }
  std::optional<std::filesystem::path> legacy_data_home() override {
    return windows_user_folders().legacy_data_home();
  }
  std::optional<std::filesystem::path> desktop() override { return known_folder(FOLDERID_Desktop); }
  std::optional<std::filesystem::path> start_menu_programs() override {
    return known_folder(FOLDERID_Programs);
  }
};

}  // namespace

template <>
UserFolders& make_default<UserFolders>() {
  static auto* instance = new KnownUserFolders();
  return *instance;
}

}  // namespace platform
