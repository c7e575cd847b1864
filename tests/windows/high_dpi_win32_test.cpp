// The Windows window at high DPI, against the WebView2 runtime double: sizes and positions go up
// and come back in device-independent units, a DPI change takes the system's rectangle and refits
// the view, and at 150 % (the prefix's LogPixels set to 144 for a second process of this test
// program) the window is made, limited and restored at its sizes in units, which window_state.json
// keeps. Windows build, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes.h"
#include "platform/service.h"
#include "platform/windows/webview_host_webview2.h"
#include "support/environment.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "support/utf16.h"
#include "support/wait_for.h"
#include "window/window_state.h"
#include "windows/support/runtime_double.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_wait::wait_for;

constexpr const char* kChildMode = "KORVAN_DPI_CHILD";

// The view's last bounds, as the double recorded them.
std::string last_bounds() {
  RuntimeDouble runtime;
  return runtime.find() ? runtime.last_starting("bounds ") : std::string();
}

std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
         " " + std::to_string(r.bottom);
}

// Runs a panel window of the Windows host against the double; `drive` runs on a thread of its own
// once the page has loaded, with the window's form, and the window is closed after it. Failures
// are collected as texts.
struct DoubleWindowRun {
  platform::WindowOptions options;
  std::function<void(platform::WebviewWindow&)> before_start;
  std::function<void(platform::WebviewWindow&, platform::NativeForm&, HWND)> drive;
  std::vector<std::string> failures;

  void expect(bool ok, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) failures.push_back(what);
  }

  void run() {
    const fs::path runtime_folder = test_env::make_dir("dpi-runtime");
    fs::create_directories(runtime_folder / "ui");
    std::ofstream(runtime_folder / "ui" / "index.html") << "<!doctype html><title>t</title>";
    environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                     path_text(fs::path(KORVAN_WEBVIEW2_DOUBLE_DIR)));
    const fs::path before = fs::current_path();
    fs::current_path(runtime_folder);

    auto host = platform::windows::make_webview2_host();
    platform::Override<platform::WebviewHost> use_host(*host);
    options.title = "KORVAN DPI";
    options.page = "ui/index.html";
    auto& window = host->create_window(options);
    if (before_start) before_start(window);
    std::atomic<int> loads{0};
    std::thread driver;
    window.on_loaded([&] {
      if (++loads != 1) return;
      driver = std::thread([&] {
        platform::NativeForm* form = window.form();
        expect(form != nullptr, "a form");
        if (form != nullptr) {
          HWND hwnd = nullptr;
          form->invoke([&] { hwnd = reinterpret_cast<HWND>(form->handle()); });
          drive(window, *form, hwnd);
        }
        window.destroy();
      });
    });
    host->start(false, "");
    if (driver.joinable()) driver.join();
    fs::current_path(before);
    environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
  }

 private:
  std::mutex mutex_;
};

RECT outer_rect(platform::NativeForm& form, HWND hwnd) {
  RECT r{};
  form.invoke([&] { GetWindowRect(hwnd, &r); });
  return r;
}

POINT min_track_size(platform::NativeForm& form, HWND hwnd) {
  MINMAXINFO limits{};
  form.invoke([&] { SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits)); });
  return limits.ptMinTrackSize;
}

TEST(Win32HighDpi, ADpiChangeTakesTheSuggestedRectangleKeepsTheUnitsAndRefitsTheView) {
  ASSERT_EQ(GetDpiForSystem(), 96u) << "the test prefix runs at 100 %";
  DoubleWindowRun run;
  run.options.width = 1100;
  run.options.height = 720;
  run.options.min_width = 960;
  run.options.min_height = 640;
  std::mutex sizes_mutex;
  std::vector<std::pair<int, int>> sizes;
  run.before_start = [&](platform::WebviewWindow& window) {
    window.on_resized([&](int width, int height) {
      std::lock_guard<std::mutex> lock(sizes_mutex);
      sizes.emplace_back(width, height);
    });
  };
  run.drive = [&](platform::WebviewWindow& window, platform::NativeForm& form, HWND hwnd) {
    const RECT made = outer_rect(form, hwnd);
    run.expect(made.right - made.left == 1100 && made.bottom - made.top == 720,
               "made at 1100x720 pixels at 100 %: " + rect_text(made));

    // The window goes to a monitor at 150 %: the system suggests the same size in units there.
    RECT suggested{40, 30, 40 + 1650, 30 + 1080};
    form.invoke([&] {
      SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    });
    const RECT now = outer_rect(form, hwnd);
    run.expect(now.left == 40 && now.top == 30 && now.right == 1690 && now.bottom == 1110,
               "the suggested rectangle taken: " + rect_text(now));
    run.expect(window.width() == 1100 && window.height() == 720,
               "the size in units kept: " + std::to_string(window.width()) + "x" +
                   std::to_string(window.height()));
    RECT client{};
    form.invoke([&] { GetClientRect(hwnd, &client); });
    run.expect(
        last_bounds() == "bounds " + rect_text(client),
        "the view fitted to the client area " + rect_text(client) + ", last " + last_bounds());
    const POINT minimum = min_track_size(form, hwnd);
    run.expect(
        minimum.x == 1440 && minimum.y == 960,
        "the minimum scaled: " + std::to_string(minimum.x) + "x" + std::to_string(minimum.y));

    // Sizes given in units become pixels at the window's DPI, and come back in units.
    form.invoke([&] { form.set_size(1000, 700); });
    const RECT resized = outer_rect(form, hwnd);
    run.expect(resized.right - resized.left == 1500 && resized.bottom - resized.top == 1050,
               "1000x700 units at 150 %: " + rect_text(resized));
    run.expect(window.width() == 1000 && window.height() == 700, "reported in units");
  };
  run.run();
  for (const auto& failure : run.failures) ADD_FAILURE() << failure;
  std::lock_guard<std::mutex> lock(sizes_mutex);
  for (const auto& [width, height] : sizes) {
    EXPECT_TRUE((width == 1100 && height == 720) || (width == 1000 && height == 700))
        << "a size event in pixels: " << width << "x" << height;
  }
}

// Sets HKCU\Control Panel\Desktop\LogPixels for the processes started while it lives; Wine reads
// it when a process starts. The ctest entry of the test that uses it runs alone.
class PrefixLogPixels {
 public:
  explicit PrefixLogPixels(DWORD dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(key_, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
      previous_ = value;
    }
    set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                          sizeof dpi) == ERROR_SUCCESS;
  }
  ~PrefixLogPixels() {
    if (key_ == nullptr) return;
    if (previous_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*previous_),
                     sizeof *previous_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  bool set() const { return set_; }

 private:
  HKEY key_ = nullptr;
  std::optional<DWORD> previous_;
  bool set_ = false;
};

// The second process: runs only when started by the test below, with the prefix at 144 DPI.
TEST(Win32HighDpiChild, At150Percent) {
  if (!environment::get(kChildMode)) {
    GTEST_SKIP() << "runs only as a second process started by Win32HighDpi";
  }
  ASSERT_EQ(GetDpiForSystem(), 144u) << "the prefix's LogPixels did not reach this process";
  window_state::save_window_state(Json{{"width", 1000},
                                       {"height", 700},
                                       {"x", 100},
                                       {"y", 80},
                                       {"maximized", false},
                                       {"fullscreen", false}});
  DoubleWindowRun run;
  run.options.width = 1100;
  run.options.height = 720;
  run.options.min_width = 960;
  run.options.min_height = 640;
  run.drive = [&](platform::WebviewWindow& window, platform::NativeForm& form, HWND hwnd) {
    const RECT made = outer_rect(form, hwnd);
    run.expect(made.right - made.left == 1650 && made.bottom - made.top == 1080,
               "made at 1100x720 units, 1650x1080 pixels: " + rect_text(made));
    run.expect(window.width() == 1100 && window.height() == 720, "made: reported in units");
    const POINT minimum = min_track_size(form, hwnd);
    run.expect(minimum.x == 1440 && minimum.y == 960,
               "the minimum 960x640 units, 1440x960 pixels: " + std::to_string(minimum.x) + "x" +
                   std::to_string(minimum.y));
    std::vector<platform::ScreenArea> monitors;
    form.invoke([&] { monitors = platform::webview_host().monitor_areas(); });
    run.expect(monitors.size() == 1 && monitors[0].width == 1280 && monitors[0].height == 800,
               "the 1920x1200 screen is 1280x800 units");

    // The saved record is applied in units, and from then on the window's changes are recorded
    // (as the panel does once its page has loaded).
    form.invoke([&] {
      window_state::_apply_state_on_form(window, window_state::load_window_state());
      window_state::bind_window_state(window);
    });
    const RECT restored = outer_rect(form, hwnd);
    run.expect(restored.left == 150 && restored.top == 120 &&
                   restored.right - restored.left == 1500 && restored.bottom - restored.top == 1050,
               "restored at 100,80 1000x700 units: " + rect_text(restored));

    // The window moved and resized in pixels is recorded in units.
    form.invoke(
        [&] { SetWindowPos(hwnd, nullptr, 300, 240, 1560, 1020, SWP_NOZORDER | SWP_NOACTIVATE); });
    const auto recorded = [] {
      const Json state = window_state::load_window_state();
      return state["x"] == 200 && state["y"] == 160 && state["width"] == 1040 &&
             state["height"] == 680;
    };
    run.expect(wait_for(recorded),
               "window_state.json in units: " + window_state::load_window_state().dump());
  };
  run.run();
  for (const auto& failure : run.failures) ADD_FAILURE() << failure;
}

TEST(Win32HighDpi, At150PercentTheWindowIsMadeLimitedAndRestoredInUnits) {
  PrefixLogPixels prefix(144);
  ASSERT_TRUE(prefix.set()) << "LogPixels could not be set";
  environment::set(kChildMode, "1");
  const auto result = platform::make_default<platform::Processes>().run(
      {path_text(environment::executable_path()), "--gtest_filter=Win32HighDpiChild.At150Percent"},
      180s, {});
  environment::set(kChildMode, std::nullopt);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace
