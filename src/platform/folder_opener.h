// Showing a folder in the user's file manager, through the system's opener of folders.
#pragma once

#include <filesystem>

#include "platform/service.h"

namespace platform {

class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  // Opens `folder` (an existing folder) in the file manager; throws with the system's text.
  virtual void open(const std::filesystem::path& folder) = 0;
};

template <>
FolderOpener& make_default<FolderOpener>();

inline FolderOpener& folder_opener() {
  return get<FolderOpener>();
}

}  // namespace platform
