// Where the per-user data folder goes when APPDATA is not set, where earlier versions kept it, and
// the user's desktop and Start-menu folders where the system can name them.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/service.h"

namespace platform {

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  // The folder that holds the per-user data folder: the home folder on Windows, $XDG_DATA_HOME
  // (else ~/.local/share) on Linux.
  virtual std::filesystem::path data_home() = 0;
  // The folder that held it in earlier versions, from which it moves once: the home folder on
  // Linux; none on Windows, whose data folder never moved.
  virtual std::optional<std::filesystem::path> legacy_data_home() = 0;
  // The user's desktop and Start-menu programs folders as the system keeps them (Windows: the
  // Known Folders, which follow a desktop that OneDrive or the user moved). Nothing when the
  // system cannot say: the caller then takes them from the environment.
  virtual std::optional<std::filesystem::path> desktop() { return std::nullopt; }
  virtual std::optional<std::filesystem::path> start_menu_programs() { return std::nullopt; }
};

template <>
UserFolders& make_default<UserFolders>();

inline UserFolders& user_folders() {
  return get<UserFolders>();
}

// The two ways, both on the environment, so that either suite can run the other system's.
UserFolders& windows_user_folders();
UserFolders& xdg_user_folders();

}  // namespace platform
