// Installing an update from inside the panel: check, fetch the manifest again, download (and
// unpack), start the apply script, then end the panel so that the script can replace it.
#pragma once

#include <chrono>
#include <functional>

#include "platform/webview_host.h"
#include "support/values.h"

namespace app_updater {

inline constexpr const char* UPDATE_ONLY_PACKAGED = "Обновление доступно только в собранном .exe";
inline constexpr const char* CURRENT_EXE_NOT_FOUND = "Не найден путь к текущему .exe";
inline constexpr const char* UPDATE_NOT_NEEDED = "Обновление не требуется";
inline constexpr const char* UPDATE_BY_PACKAGE_MANAGER =
    "Панель установлена пакетом: обновите её менеджером пакетов или скачайте новый пакет со "
    "страницы загрузки";

// Returns {restarting, bytes, latest_version, package_type} once the apply script runs and the
// exit sequence (1.0 s, quit the panel window when given, then 2.0 s and exit code 0) is
// scheduled. Throws with the failure's text otherwise; nothing is scheduled then.
Json download_and_apply_update(platform::WebviewWindow* window);

namespace detail {

// What the exit sequence does and when, replaceable by tests while an ExitActionsOverride lives.
struct ExitActions {
  std::function<void(platform::WebviewWindow&)> quit_window;
  std::function<void()> end_process;
  // From the answer to the quit, and from the quit to the end.
  std::chrono::milliseconds quit_delay{1000};
  std::chrono::milliseconds exit_delay{2000};
};

class ExitActionsOverride {
 public:
  explicit ExitActionsOverride(ExitActions actions);
  ~ExitActionsOverride();
  ExitActionsOverride(const ExitActionsOverride&) = delete;
  ExitActionsOverride& operator=(const ExitActionsOverride&) = delete;
};

}  // namespace detail

}  // namespace app_updater
