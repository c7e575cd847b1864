// inotify: one descriptor per watch, read in full after each wake so that the next wait only
// sees what came later.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/folder_watch.h"
#include "support/path_text.h"

namespace platform {

namespace {

constexpr std::uint32_t kChanges =
    IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;

class InotifyChanges final : public FolderChanges {
 public:
  explicit InotifyChanges(int descriptor) : descriptor_(descriptor) {}
  ~InotifyChanges() override { close(descriptor_); }
  InotifyChanges(const InotifyChanges&) = delete;
  InotifyChanges& operator=(const InotifyChanges&) = delete;

  bool wait(std::chrono::milliseconds limit) override {
    pollfd ready{descriptor_, POLLIN, 0};
    const int answer = poll(&ready, 1, static_cast<int>(limit.count()));
    if (answer <= 0) return false;  // the time ran out, or a signal cut the wait short
    drain();
    return true;
  }

 private:
  void drain() {
    alignas(inotify_event) char events[4096];
    while (read(descriptor_, events, sizeof events) > 0) {
    }
  }

  int descriptor_;
};

class InotifyWatch final : public FolderWatch {
 public:
  std::unique_ptr<FolderChanges> watch(const std::filesystem::path& folder) override {
    const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
      throw std::runtime_error("folder watch for " + path_text(folder) + ": " +
                               std::strerror(errno));
    }
    if (inotify_add_watch(descriptor, folder.c_str(), kChanges | IN_ONLYDIR) < 0) {
      const int error = errno;
      close(descriptor);
      throw std::runtime_error("folder watch for " + path_text(folder) + ": " +
                               std::strerror(error));
    }
    return std::make_unique<InotifyChanges>(descriptor);
  }
};

}  // namespace

template <>
FolderWatch& make_default<FolderWatch>() {
  static auto* instance = new InotifyWatch();
  return *instance;
}

}  // namespace platform
