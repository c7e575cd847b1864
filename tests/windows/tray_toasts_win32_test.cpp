// The Windows tray icon driven through its window procedure, and the toasts' balloon fallback
// where WinRT toasts are missing (as under Wine). Windows build only.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <thread>

#include "platform/toasts.h"
#include "platform/tray.h"
#include "platform/windows/tray_win32.h"
#include "support/logging.h"
#include "support/utf16.h"
#include "support/wait_for.h"

namespace {

using platform::windows::kFirstMenuCommand;
using platform::windows::kTrayCallbackMessage;

using test_wait::wait_for;

platform::RgbaImage square() {
  platform::RgbaImage image;
  image.width = 16;
  image.height = 16;
  image.pixels.assign(16 * 16 * 4, 0x80);
  return image;
}

// A running tray icon with the panel's two items, on a thread of its own.
struct RunningIcon {
  explicit RunningIcon(const std::string& name) {
    icon = platform::make_default<platform::Tray>().create_icon(
        name, square(), "KORVAN Tavro Veltrin",
        {{"Открыть", true,
          [this] {
            action_thread = GetCurrentThreadId();
            ++opened;
          }},
         {"Выход", false, [this] { ++quitted; }}});
    loop = std::thread([this] {
      loop_thread = GetCurrentThreadId();
      icon->run();
      ended = true;
    });
    const std::wstring title = utf16::from_utf8(name);
    wait_for([&] {
      window = FindWindowW(platform::windows::kTrayWindowClass, title.c_str());
      return window != nullptr;
    });
    // The window exists before the icon is added and the loop runs: wait for the loop itself.
    if (window != nullptr) {
      drain_loop();
      opened = 0;
    }
  }
  // Posted messages are handled in order and only by the running loop: once an "Открыть" posted
  // now has run, the loop has started and everything posted before it has been handled.
  void drain_loop() {
    const int before = opened.load();
    PostMessageW(window, WM_COMMAND, kFirstMenuCommand, 0);
    wait_for([&] { return opened.load() > before; });
  }
  ~RunningIcon() {
    icon->stop();
    if (loop.joinable()) loop.join();
  }
  bool icon_is_shown() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, L"probe");
    return Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  std::shared_ptr<platform::TrayIcon> icon;
  std::thread loop;
  HWND window = nullptr;
  std::atomic<DWORD> loop_thread{0};
  std::atomic<DWORD> action_thread{0};
  std::atomic<int> opened{0};
  std::atomic<int> quitted{0};
  std::atomic<bool> ended{false};
};

TEST(Win32Tray, MenuClicksAndTaskbarRestartThroughTheWindowProcedure) {
  RunningIcon tray("korvan-tray-test");
  ASSERT_NE(tray.window, nullptr);
  EXPECT_TRUE(tray.icon_is_shown());

  auto* menu = static_cast<HMENU>(GetPropW(tray.window, platform::windows::kTrayMenuProperty));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  wchar_t text[64] = {};
  GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(utf16::to_utf8(text), "Открыть");
  GetMenuStringW(menu, 1, text, 64, MF_BYPOSITION);
  EXPECT_EQ(utf16::to_utf8(text), "Выход");
  EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 0u);

  // A click and a double click on the icon open; the actions run on the icon's own thread.
  SendMessageW(tray.window, kTrayCallbackMessage, 1, WM_LBUTTONUP);
  SendMessageW(tray.window, kTrayCallbackMessage, 1, WM_LBUTTONDBLCLK);
  EXPECT_EQ(tray.opened.load(), 2);
  EXPECT_EQ(tray.action_thread.load(), tray.loop_thread.load());
  SendMessageW(tray.window, WM_COMMAND, kFirstMenuCommand + 1, 0);
  EXPECT_EQ(tray.quitted.load(), 1);

  // Explorer restarted: the icon is gone until TaskbarCreated brings it back.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = tray.window;
  gone.uID = 1;
  Shell_NotifyIconW(NIM_DELETE, &gone);
  EXPECT_FALSE(tray.icon_is_shown());
  SendMessageW(tray.window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(tray.icon_is_shown());

  tray.icon->stop();
  ASSERT_TRUE(wait_for([&] { return tray.ended.load(); })) << "the loop ends on stop";
  EXPECT_FALSE(IsWindow(tray.window));
  EXPECT_FALSE(tray.icon_is_shown());
  EXPECT_EQ(tray.quitted.load(), 1);
}

TEST(Win32Tray, StopBeforeTheLoopRunsEndsItAtOnce) {
  auto icon =
      platform::make_default<platform::Tray>().create_icon("korvan-tray-early", square(), "t", {});
  icon->stop();
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    icon->run();
    ended = true;
  });
  EXPECT_TRUE(wait_for([&] { return ended.load(); }));
  loop.join();
  EXPECT_THROW(platform::make_default<platform::Tray>().create_icon("x", {}, "t", {}),
               std::runtime_error);
}

TEST(Win32Toasts, WithoutWinRtTheSimpleToastIsATrayBalloon) {
  auto& toasts = platform::make_default<platform::Toasts>();
  platform::FullToast full;
  full.title = "KORVAN Tavro Veltrin — тест";
  full.body = "Windows toast <работает> & \"ok\"";
  full.app_id = "Korvan.Test";
  full.audio = {{"silent", "true"}};
  full.click_uri = "korvan-tavro-veltrin:signals";
  try {
    toasts.show_full(full);
    GTEST_SKIP() << "this system has WinRT toasts; the fallback is not reached";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("RoGetActivationFactory"), std::string::npos) << e.what();
  }

  // No tray icon: nothing can stand in for the toast.
  EXPECT_THROW(toasts.show_simple("t", "b", "Korvan.Test"), std::runtime_error);

  RunningIcon tray("korvan-toast-test");
  ASSERT_NE(tray.window, nullptr);
  logging::Capture capture;
  toasts.show_simple(full.title, full.body, "Korvan.Test");
  EXPECT_TRUE(capture.contains("simple toast shown as a tray balloon")) << capture.dump();
  // The balloon itself goes through the icon's loop without a failure.
  tray.drain_loop();
  for (const auto& line : capture.lines()) {
    EXPECT_FALSE(line.logger == "tray" && line.level >= spdlog::level::warn) << line.text;
  }
}

}  // namespace
