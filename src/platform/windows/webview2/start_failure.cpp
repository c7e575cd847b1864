/*
 * Words the two fatal start messages for the user and delivers such a message: to the log first,
 * then in a box. The text functions only build strings; the caller picks one, may append a detail,
 * and hands it to the report.
 */
#include "platform/windows/webview2/start_failure.h"

#include <cstdio>

#include "platform/os.h"
#include "support/logging.h"

namespace platform::windows {

std::string missing_runtime_text() {
  return "Для работы панели нужен компонент \"Microsoft Edge WebView2 Runtime\", но он не "
         "найден на этом компьютере.\n\nСкачайте его с сайта Microsoft: "
         "https://developer.microsoft.com/microsoft-edge/webview2/ (Evergreen Bootstrapper), "
         "установите и запустите панель снова.";
}

std::string outdated_runtime_text(const std::string& found, const std::string& minimum) {
  return "Для работы панели нужна более новая версия компонента \"Microsoft Edge WebView2 "
         "Runtime\": на этом компьютере установлена " +
         found + ", нужна " + minimum +
         " или новее.\n\nОбновите его с сайта Microsoft: "
         "https://developer.microsoft.com/microsoft-edge/webview2/ (Evergreen Bootstrapper), "
         "установите и запустите панель снова.";
}

void report_start_failure(const std::string& text, const std::string& caption) {
  logging::get("webview_host").error("{}", text);
  try {
    // The caller still has windows to take down afterwards, so a box that throws must not end the
    // report: the text goes to standard error instead.
    platform::os().message_box(text, caption, kMbOk | kMbIconError);
  } catch (...) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

}  // namespace platform::windows
