// The panel's loaded handler on the Windows host against the WebView2 runtime double: a reload
// loads the page again, and the panel stays wired once (one tray icon). Windows build, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/webview_app.h"
#include "platform/service.h"
#include "platform/testing/recording_tray.h"
#include "platform/windows/webview_host_webview2.h"
#include "support/environment.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "window/panel_state.h"
#include "window/tray_service.h"
#include "windows/support/runtime_double.h"

namespace {

namespace fs = std::filesystem;

// Takes a window through a first load and two reloads, then checks that the loaded handler ran
// three times while only one tray icon was made. The host's loop runs on the test thread inside
// start; the first load launches a driver thread that asks for the reloads and then quits the app,
// which lets start return. The atomic load counter is what the two threads share to keep in step.
TEST(WebviewAppOnWindows, TwoPageLoadsMakeOneTrayIcon) {
  panel_state::detail::reset_for_tests();
  tray_service::detail::reset_for_tests();
  webview_app::detail::forget_wiring();
  const fs::path runtime_folder = test_env::make_dir("reload-runtime");
  fs::create_directories(runtime_folder / "ui");
  // The temporary stream is closed at the end of the statement, so the page is fully on disk
  // before the host needs it.
  std::ofstream(runtime_folder / "ui" / "index.html") << "<!doctype html><title>t</title>";
  fs::create_directories(test_env::source_dir() / "assets");
  fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / "tray-icon.png",
                test_env::source_dir() / "assets" / "tray-icon.png",
                fs::copy_options::overwrite_existing);
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                   path_text(fs::path(KORVAN_WEBVIEW2_DOUBLE_DIR)));
  const fs::path before = fs::current_path();
  fs::current_path(runtime_folder);
  // Kept to the end of the process: the panel's threads may still look at them.
  auto* tray = new platform::testing::RecordingTray();
  platform::Override<platform::Tray> use_tray(*tray);

  auto* host = platform::windows::make_webview2_host().release();
  platform::WindowOptions options;
  options.title = "KORVAN Reload";
  options.page = "ui/index.html";
  options.width = 1100;
  options.height = 720;
  auto& window = host->create_window(options);
  std::atomic<int> loads{0};
  std::thread driver;
  window.on_loaded([&] {
    webview_app::on_loaded(window);
    // Later loads are only counted. Assigning a second thread to driver while the first is
    // joinable would terminate the program.
    if (++loads != 1) return;
    driver = std::thread([&] {
      RuntimeDouble runtime;
      // Each reload waits for the load before it to be counted, so the counter steps 1, 2, 3. If a
      // step fails, the driver still goes on to quit, or start would not return.
      if (tray->wait_for_icon() && runtime.find() && runtime.reload() &&
          test_wait::wait_for([&] { return loads.load() == 2; })) {
        runtime.reload();
        test_wait::wait_for([&] { return loads.load() == 3; });
      }
      panel_state::mark_quitting();
      tray_service::quit_app(window);
    });
  });
  host->start(false, "");
  // The driver uses locals by reference, so it must end before they do. It is not joinable if no
  // load arrived.
  if (driver.joinable()) driver.join();
  fs::current_path(before);
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);

  EXPECT_EQ(loads.load(), 3) << "the double's reloads reach the loaded handlers";
  EXPECT_EQ(tray->icon_count(), 1u);
  panel_state::mark_shutting_down();
}

}  // namespace
