// Waiting for a folder to change instead of looking at it on a timer: a file made in it, renamed
// into it, written or removed. Linux uses inotify, Windows a change notification handle.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/service.h"

namespace platform {

// One folder under watch, for the one thread that waits on it.
class FolderChanges {
 public:
  virtual ~FolderChanges() = default;
  // Waits up to `limit` for a change made since the watch began or since the last wait that saw
  // one; true when there was one. A change made before the call is not lost. Throws
  // std::runtime_error naming the folder once the watch has ended (the folder was removed or
  // moved away): no wait on it would ever see a change again.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
  // Any thread: the wait running now, or else the next one, returns false at once. A change made
  // meanwhile is kept for the wait after it.
  virtual void wake() = 0;
};

class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // Starts watching the children of `folder` (not its subfolders). Throws std::runtime_error
  // naming the folder and the reason when it cannot be watched.
  virtual std::unique_ptr<FolderChanges> watch(const std::filesystem::path& folder) = 0;
};

template <>
FolderWatch& make_default<FolderWatch>();

inline FolderWatch& folder_watch() {
  return get<FolderWatch>();
}

}  // namespace platform
