// A panel notification shown by a real notification server (notification-daemon on a private
// D-Bus session and X display, made by run-notify-session.sh), clicked with the mouse, and the
// click reaching the page as the pending action, all inside this one process.
#include <glib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/webview_api.h"
#include "notify/notify_ipc.h"
#include "platform/testing/memory_secret_store.h"
#include "shell/paths.h"
#include "support/logging.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;

namespace {

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Runs the default main context (where the server's signals arrive, as in the panel's GTK loop)
// until the condition holds, within the tests' one generous limit.
template <class Condition>
bool pump_until(Condition condition) {
  return test_wait::wait_for([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return condition();
  });
}

// The id of the visible notification bubble, or "" while there is none.
std::string bubble_window() {
  std::istringstream ids(
      run_output("xdotool search --onlyvisible --name '^Notification' 2>/dev/null"));
  std::string id;
  std::getline(ids, id);
  return id;
}

void click_window(const std::string& id) {
  std::istringstream geometry(run_output("xdotool getwindowgeometry --shell " + id));
  int x = -1, y = -1;
  for (std::string line; std::getline(geometry, line);) {
    if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
  }
  ASSERT_GE(x, 0) << "no geometry for window " << id;
  const std::string click =
      "xdotool mousemove " + std::to_string(x + 30) + " " + std::to_string(y + 30) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
}

class NotifySession : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = getenv("HOME");
    setenv("APPDATA", (home / "appdata").c_str(), 1);
    const fs::path source = home / "source";
    fs::create_directories(source / "assets");
    fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / "toast-icon.png",
                  source / "assets" / "toast-icon.png", fs::copy_options::overwrite_existing);
    paths::ProcessLayout layout;
    layout.source_dir = source;
    paths::set_process_layout(layout);
  }

  platform::testing::MemorySecretStore secrets_;
  platform::Override<platform::SecretStore> secrets_override_{secrets_};
};

}  // namespace

TEST_F(NotifySession, ClickedNotificationReachesThePageAsThePendingAction) {
  std::atomic<bool> quitting{false};
  std::atomic<int> restores{0};
  notify_ipc::PanelHooks panel;
  panel.is_quitting = [&] { return quitting.load(); };
  panel.restore_panel_ui = [&] { ++restores; };
  panel.show_window = [] {};
  panel.quit_check_interval = std::chrono::milliseconds(20);
  std::thread poll([&] { notify_ipc::poll_notify_actions(panel); });
  struct StopPolling {
    std::atomic<bool>& quitting;
    std::thread& poll;
    ~StopPolling() {
      quitting = true;
      if (poll.joinable()) poll.join();
    }
  } stop_polling{quitting, poll};

  PanelBridge bridge;
  logging::Capture log;
  Json answer;
  // Like a page call: on a worker thread of its own.
  std::thread worker([&] {
    answer = bridge.call("desktop_notify",
                         Json::array({"Сигнал", "BTCUSDT long", "signal", "tracking"}));
  });
  worker.join();
  EXPECT_EQ(answer, (Json{{"ok", true}})) << log.dump();
  EXPECT_TRUE(log.contains("windows toast shown: Сигнал")) << log.dump();

  std::string bubble;
  ASSERT_TRUE(pump_until([&] { return !(bubble = bubble_window()).empty(); }))
      << "the server shows no notification";
  click_window(bubble);

  EXPECT_TRUE(pump_until([&] { return restores.load() == 1; })) << log.dump();
  quitting = true;
  poll.join();  // the loop ends once quitting
  EXPECT_FALSE(fs::exists(notify_ipc::action_file()));
  EXPECT_EQ(bridge.call("pop_pending_notify_action", Json::array()),
            (Json{{"ok", true}, {"data", {{"action", "tracking"}}}}));
  EXPECT_EQ(bridge.call("pop_pending_notify_action", Json::array()),
            (Json{{"ok", true}, {"data", {{"action", ""}}}}));
}

TEST_F(NotifySession, NotificationWithoutAnActionIsShownAndItsClickHandsNothingOver) {
  PanelBridge bridge;
  EXPECT_EQ(
      bridge.call("desktop_notify", Json::array({"Анализ", "готов", "analyzer", "", false, true})),
      (Json{{"ok", true}}));
  std::string bubble;
  ASSERT_TRUE(pump_until([&] { return !(bubble = bubble_window()).empty(); }));
  click_window(bubble);
  // The bubble goes away on the click; nothing was written for a panel to pick up.
  EXPECT_TRUE(pump_until([&] { return bubble_window().empty(); }));
  EXPECT_FALSE(fs::exists(notify_ipc::action_file()));
}
