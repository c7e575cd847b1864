// Windows: a change notification handle on the folder. It stays signalled from a change until
// FindNextChangeNotification re-arms it, so a change made before a wait is not lost. An
// auto-reset event beside it for wake().
#include <windows.h>

#include <stdexcept>
#include <utility>

#include "platform/folder_watch.h"
#include "support/path_text.h"
#include "support/utf16.h"

namespace platform {

namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;

class NotificationChanges final : public FolderChanges {
 public:
  NotificationChanges(HANDLE handle, HANDLE wake, std::filesystem::path folder)
      : handle_(handle), wake_(wake), folder_(std::move(folder)) {}
  ~NotificationChanges() override {
    FindCloseChangeNotification(handle_);
    CloseHandle(wake_);
  }
  NotificationChanges(const NotificationChanges&) = delete;
  NotificationChanges& operator=(const NotificationChanges&) = delete;

  bool wait(std::chrono::milliseconds limit) override {
    // The wake comes first: of two signalled handles the wait names the first, and the change
    // notification stays signalled for the next wait.
    const HANDLE handles[2] = {wake_, handle_};
    if (WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0 + 1) {
      return false;
    }
    // A handle that cannot be armed again (its folder was removed) would stay signalled: every
    // later wait would return at once.
    if (!FindNextChangeNotification(handle_)) {
      throw std::runtime_error("folder watch for " + path_text(folder_) + ": " +
                               utf16::error_text(GetLastError()));
    }
    return true;
  }

  void wake() override { SetEvent(wake_); }

 private:
  HANDLE handle_;
  HANDLE wake_;
  std::filesystem::path folder_;
};

class NotificationWatch final : public FolderWatch {
 public:
  std::unique_ptr<FolderChanges> watch(const std::filesystem::path& folder) override {
    HANDLE handle = FindFirstChangeNotificationW(folder.wstring().c_str(), FALSE, kChanges);
    if (handle == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("folder watch for " + path_text(folder) + ": " +
                               utf16::error_text(GetLastError()));
    }
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr) {
      const DWORD error = GetLastError();
      FindCloseChangeNotification(handle);
      throw std::runtime_error("folder watch for " + path_text(folder) + ": " +
                               utf16::error_text(error));
    }
    return std::make_unique<NotificationChanges>(handle, wake, folder);
  }
};

}  // namespace

template <>
FolderWatch& make_default<FolderWatch>() {
  static auto* instance = new NotificationWatch();
  return *instance;
}

}  // namespace platform
