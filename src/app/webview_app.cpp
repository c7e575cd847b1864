#include "app/webview_app.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "bridge/webview_api.h"
#include "notify/app_identity.h"
#include "notify/desktop_notify.h"
#include "notify/notify_ipc.h"
#include "platform/os.h"
#include "platform/panel_instance.h"
#include "services/autostart.h"
#include "shell/paths.h"
#include "shell/process_end.h"
#include "shell/winforms_icon_fix.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "window/panel_state.h"
#include "window/tray_service.h"
#include "window/window_state.h"

namespace webview_app {

namespace {

paths::FixedPath PANEL_DIR([] { return paths::get_panel_runtime_dir(); });
paths::FixedPath UI_HTML([] { return PANEL_DIR.get() / "ui" / "index.html"; });
paths::FixedPath ICON_ICO([] { return paths::get_icon_ico_path(); });

// Set by the first page load of this run: a reload (F5, Ctrl+R, the context menu) loads the page
// again, but the tray, the action poller and the geometry binding are made once.
std::atomic<bool> panel_wired{false};

void report_missing_page() {
  const std::string message = "Не найден UI: " + path_text(UI_HTML.get());
  if (paths::is_packaged_build()) {
    try {
      platform::os().message_box(message, paths::DISPLAY_NAME,
                                 platform::kMbOk | platform::kMbIconError);
    } catch (...) {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  } else {
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

std::filesystem::path panel_dir() {
  return PANEL_DIR.get();
}
std::filesystem::path ui_html() {
  return UI_HTML.get();
}
std::filesystem::path icon_ico() {
  return ICON_ICO.get();
}

void on_loaded(platform::WebviewWindow& window) {
  if (panel_wired.exchange(true)) return;
  window_state::bind_window_state(window);
  tray_service::start(window);
  std::thread([&window] { notify_ipc::poll_notify_actions(window); }).detach();
}

bool bring_forward(platform::WebviewWindow& window) {
  if (panel_state::is_quitting()) return false;
  panel_state::restore_panel_ui(window);
  return true;
}

void on_end_request(platform::WebviewWindow& window, int signal) {
  if (panel_state::is_quitting()) {
    // The quit is under way and has not ended the process: a second request ends it now.
    logging::get("webview_app").warn("signal {} while quitting: ending at once", signal);
    process_end::end_now(128 + signal);
  }
  logging::get("webview_app").info("signal {}: quitting", signal);
  tray_service::quit_app(window);
}

bool on_closing(platform::WebviewWindow& window) {
  if (panel_state::is_quitting()) return true;
  // Posted: the hide step runs once this closing event has been handled.
  panel_state::hide_to_tray(window);
  return false;
}

void _setup_notifications_bg() {
  try {
    app_identity::setup_app_notifications();
  } catch (...) {
  }
  try {
    autostart::sync_on_launch();
  } catch (...) {
  }
}

namespace detail {
void forget_wiring() {
  panel_wired = false;
}
}  // namespace detail

int main() {
  desktop_notify::ensure_notify_protocol();
  std::error_code ec;
  if (!std::filesystem::exists(UI_HTML.get(), ec)) {
    report_missing_page();
    return 1;
  }
  std::filesystem::current_path(PANEL_DIR.get());
  // Lives as long as the process: worker threads of the page may still be using it at the end.
  auto* bridge = new PanelBridge();
  const std::string icon_path = std::filesystem::exists(ICON_ICO.get(), ec)
                                    ? path_text(std::filesystem::absolute(ICON_ICO.get()))
                                    : std::string();

  platform::WindowOptions options;
  options.title = paths::DISPLAY_NAME;
  options.page = PAGE;
  options.api = bridge;
  options.width = window_state::DEFAULT_WIDTH;
  options.height = window_state::DEFAULT_HEIGHT;
  options.min_width = window_state::MIN_WIDTH;
  options.min_height = window_state::MIN_HEIGHT;
  options.background = BACKGROUND;
  options.text_select = true;
  auto& host = platform::webview_host();
  panel_wired = false;
  auto& window = host.create_window(options);
  window.on_loaded([&window] { on_loaded(window); });
  window.on_closing([&window] { return on_closing(window); });
  // Where a close minimised the window, the task bar brings it back: no longer hidden.
  window.on_unminimized([] { panel_state::on_unminimized(); });
  host.on_end_request([&window](int signal) { on_end_request(window, signal); });
  platform::panel_instance().serve_second_starts([&window] { return bring_forward(window); });

  std::thread(_setup_notifications_bg).detach();
  if (!icon_path.empty()) winforms_icon_fix::patch_taskbar_icon(icon_path);
  return host.start(false, icon_path);
}

}  // namespace webview_app
