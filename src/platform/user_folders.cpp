// The two systems' homes of the per-user data folder. Built for both systems, so that each suite
// can run the other system's way.
#include "platform/user_folders.h"

#include "support/xdg_dirs.h"

namespace platform {

namespace {

class WindowsUserFolders final : public UserFolders {
 public:
  std::filesystem::path data_home() override { return xdg_dirs::home(); }
  std::optional<std::filesystem::path> legacy_data_home() override { return std::nullopt; }
};

class XdgUserFolders final : public UserFolders {
 public:
  std::filesystem::path data_home() override { return xdg_dirs::data_home(); }
  std::optional<std::filesystem::path> legacy_data_home() override { return xdg_dirs::home(); }
};

}  // namespace

UserFolders& windows_user_folders() {
  static auto* instance = new WindowsUserFolders();
  return *instance;
}

UserFolders& xdg_user_folders() {
  static auto* instance = new XdgUserFolders();
  return *instance;
}

}  // namespace platform
