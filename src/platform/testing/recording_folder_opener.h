// A file manager that records the folders it is asked to show, or fails when told to.
#pragma once

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/folder_opener.h"

namespace platform::testing {

class RecordingFolderOpener : public FolderOpener {
 public:
  void open(const std::filesystem::path& folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail_) throw std::runtime_error("no file manager for " + folder.string());
    opened_.push_back(folder);
  }
  void fail_opening() {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = true;
  }
  std::vector<std::filesystem::path> opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  bool fail_ = false;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace platform::testing
