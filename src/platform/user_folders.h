// Where the per-user data folder goes when APPDATA is not set, and where earlier versions kept it.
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
