// The bridge's notification operations as the page calls them: argument conversion, defaults and
// answer shapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bridge/webview_api.h"
#include "notify/simulated_windows.h"
#include "support/logging.h"
#include "support/test_env.h"
#include "window/panel_state.h"

namespace fs = std::filesystem;

namespace {

Json call(PanelBridge& bridge, const char* name, Json args = Json::array()) {
  return bridge.call(name, args);
}

}  // namespace

TEST(DesktopOps, DesktopNotifyConvertsItsArguments) {
  SimulatedWindows windows;
  touch(test_env::source_dir() / "assets" / "notify-signal.mp3");
  touch(test_env::source_dir() / "assets" / "notify-analyzer.mp3");
  PanelBridge bridge;
  struct Case {
    Json args;
    bool toast;
    std::string title, body, click_uri, first_sound_command;
  };
  const std::vector<Case> cases = {
      // kind null/false/0/"" -> "default"; in the background -> a toast with the signal sound.
      {Json::array({"Сигнал", "BTC", nullptr}), true, "Сигнал", "BTC", "", "close korvan_signal"},
      {Json::array({nullptr, 0, "analyzer", "analyzer", 0, false}), true, "KORVAN Tavro Veltrin",
       "KORVAN Tavro Veltrin", "korvan-tavro-veltrin:analyzer", "close korvan_analyzer"},
      // app_foreground "false" is a true text: no toast for an analyzer result.
      {Json::array({"A", "B", "analyzer", "x", "false"}), false, "", "", "", ""},
      // force_toast [1] is true.
      {Json::array({"A", 12, "analyzer", false, true, Json::array({1})}), true, "A", "12", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::size_t before = windows.toasts.full().size();
    windows.mci.clear();
    EXPECT_EQ(call(bridge, "desktop_notify", c.args), (Json{{"ok", true}}));
    const auto toasts = windows.toasts.full();
    ASSERT_EQ(toasts.size(), before + (c.toast ? 1 : 0));
    if (!c.toast) continue;
    EXPECT_EQ(toasts.back().title, c.title);
    EXPECT_EQ(toasts.back().body, c.body);
    EXPECT_EQ(toasts.back().click_uri, c.click_uri);
    if (!c.first_sound_command.empty()) {
      EXPECT_EQ(windows.mci.commands().at(0), c.first_sound_command);
    }
  }
  EXPECT_THROW(call(bridge, "desktop_notify", Json::array({"only a title"})), std::runtime_error);

  windows.toasts.fail_full("x");
  windows.toasts.fail_simple("y");
  EXPECT_EQ(call(bridge, "desktop_notify", Json::array({"A", "B", "tp"})), (Json{{"ok", false}}));
}

TEST(DesktopOps, TestToastSoundAndHiddenFlag) {
  SimulatedWindows windows;
  PanelBridge bridge;
  EXPECT_EQ(call(bridge, "test_windows_toast"), (Json{{"ok", true}}));
  ASSERT_EQ(windows.toasts.full().size(), 1u);
  EXPECT_EQ(windows.toasts.full()[0].title, "KORVAN Tavro Veltrin — тест");
  EXPECT_EQ(windows.toasts.full()[0].body, "Windows toast работает");
  EXPECT_EQ(windows.toasts.full()[0].click_uri, "korvan-tavro-veltrin:signals");

  // The sound of the kind asked for; no kind, null or "" is the default: the signal sound.
  const fs::path assets = test_env::source_dir() / "assets";
  touch(assets / "notify-signal.mp3");
  touch(assets / "notify-analyzer.mp3");
  const std::pair<Json, std::string> sounds[] = {
      {Json::array(), "signal"},
      {Json::array({nullptr}), "signal"},
      {Json::array({""}), "signal"},
      {Json::array({"analyzer"}), "analyzer"},
  };
  for (const auto& [args, kind] : sounds) {
    SCOPED_TRACE(args.dump());
    windows.mci.clear();
    EXPECT_EQ(call(bridge, "play_notify_sound", args), (Json{{"ok", true}}));
    const std::string alias = "korvan_" + kind;
    const std::string file = fs::absolute(assets / ("notify-" + kind + ".mp3")).string();
    EXPECT_EQ(windows.mci.commands(),
              (std::vector<std::string>{"close " + alias,
                                        "open \"" + file + "\" type mpegvideo alias " + alias,
                                        "setaudio " + alias + " volume to 650", "play " + alias}));
  }

  EXPECT_EQ(call(bridge, "is_panel_hidden"), (Json{{"ok", true}, {"data", {{"hidden", false}}}}));
  panel_state::set_panel_hidden(true);
  EXPECT_EQ(call(bridge, "is_panel_hidden"), (Json{{"ok", true}, {"data", {{"hidden", true}}}}));
  EXPECT_TRUE(panel_state::should_show_windows_toast(true));
  panel_state::set_panel_hidden(false);
  EXPECT_FALSE(panel_state::should_show_windows_toast(true));
  EXPECT_TRUE(panel_state::should_show_windows_toast(true, true));
  EXPECT_TRUE(panel_state::should_show_windows_toast(false));
}

// Windows takes a toast it will not show when the user turned the app's toasts off: the test
// toast says so, a signal's notification is a failure, and the log names the reason.
TEST(DesktopOps, ToastsTurnedOffAreReportedNotCountedAsShown) {
  SimulatedWindows windows;
  PanelBridge bridge;
  logging::Capture log;
  const std::string reason = "Уведомления KORVAN Tavro Veltrin выключены в параметрах Windows";
  windows.toasts.turn_off(reason);

  EXPECT_EQ(call(bridge, "test_windows_toast"), (Json{{"ok", false}, {"error", reason}}));
  EXPECT_EQ(call(bridge, "desktop_notify", Json::array({"Сигнал", "BTC", "signal"})),
            (Json{{"ok", false}}));
  EXPECT_TRUE(windows.toasts.full().empty());
  EXPECT_TRUE(windows.toasts.simple().empty());
  EXPECT_TRUE(log.contains("windows toast not shown: " + reason)) << log.dump();
  EXPECT_FALSE(log.contains("windows toast shown")) << log.dump();

  // A toast that is not due asks nothing of the setting.
  panel_state::set_panel_hidden(false);
  EXPECT_EQ(call(bridge, "desktop_notify", Json::array({"A", "B", "analyzer", "", true})),
            (Json{{"ok", true}}));
}
