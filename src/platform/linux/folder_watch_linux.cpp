// inotify: one descriptor per watch, read in full after each wake so that the next wait only
// sees what came later; an eventfd beside it for wake().
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/folder_watch.h"
#include "support/path_text.h"

namespace platform {

namespace {

constexpr std::uint32_t kChanges =
    IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;

class InotifyChanges final : public FolderChanges {
 public:
  InotifyChanges(int descriptor, int wake, std::filesystem::path folder)
      : descriptor_(descriptor), wake_(wake), folder_(std::move(folder)) {}
  ~InotifyChanges() override {
    close(descriptor_);
    close(wake_);
  }
  InotifyChanges(const InotifyChanges&) = delete;
  InotifyChanges& operator=(const InotifyChanges&) = delete;

  bool wait(std::chrono::milliseconds limit) override {
    if (ended_) throw gone();
    pollfd ready[2] = {{wake_, POLLIN, 0}, {descriptor_, POLLIN, 0}};
    const int answer = poll(ready, 2, static_cast<int>(limit.count()));
    if (answer <= 0) return false;  // the time ran out, or a signal cut the wait short
    if ((ready[0].revents & POLLIN) != 0) {
      eventfd_t count = 0;
      eventfd_read(wake_, &count);
      return false;  // woken: the folder's events stay queued for the next wait
    }
    drain();
    if (ended_) throw gone();
    return true;
  }

  void wake() override { eventfd_write(wake_, 1); }

 private:
  // Reads every queued event; the kernel ends the watch with IN_IGNORED when the folder goes.
  void drain() {
    alignas(inotify_event) char events[4096];
    ssize_t size = 0;
    while ((size = read(descriptor_, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) ended_ = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  std::runtime_error gone() const {
    return std::runtime_error("folder watch for " + path_text(folder_) +
                              ": the folder was removed or moved");
  }

  int descriptor_;
  int wake_;
  std::filesystem::path folder_;
  bool ended_ = false;
};

class InotifyWatch final : public FolderWatch {
 public:
  std::unique_ptr<FolderChanges> watch(const std::filesystem::path& folder) override {
    const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
      throw std::runtime_error("folder watch for " + path_text(folder) + ": " +
                               std::strerror(errno));
    }
    if (inotify_add_watch(descriptor, folder.c_str(),
                          kChanges | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
      const int error = errno;
      close(descriptor);
      throw std::runtime_error("folder watch for " + path_text(folder) + ": " +
                               std::strerror(error));
    }
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      const int error = errno;
      close(descriptor);
      throw std::runtime_error("folder watch for " + path_text(folder) + ": " +
                               std::strerror(error));
    }
    return std::make_unique<InotifyChanges>(descriptor, wake, folder);
  }
};

}  // namespace

template <>
FolderWatch& make_default<FolderWatch>() {
  static auto* instance = new InotifyWatch();
  return *instance;
}

}  // namespace platform
