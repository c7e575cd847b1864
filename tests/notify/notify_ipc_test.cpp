// The toast click hand-off: the command line of a process started by a click, the action file
// between processes, the poll loop of the running panel and the pending slot for the page.
#include "notify/notify_ipc.h"
#include "support/path_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bridge/webview_api.h"
#include "notify/desktop_notify.h"
#include "notify/simulated_windows.h"
#include "platform/folder_watch.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/test_env.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;

namespace {

// A running panel as the poll loop sees it: records restores and shows, quits on request.
struct FakePanel {
  std::atomic<bool> quitting{false};
  std::atomic<int> restores{0};
  std::atomic<int> shows{0};
  bool restore_fails = false;
  std::mutex mutex;
  std::vector<std::string> pending_at_restore;

  // The loop checks for quitting often, so that a test's join follows its quitting at once.
  notify_ipc::PanelHooks hooks() {
    notify_ipc::PanelHooks hooks;
    hooks.is_quitting = [this] { return quitting.load(); };
    hooks.restore_panel_ui = [this] {
      ++restores;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // What the page would find at its first request once the panel is back.
        pending_at_restore.push_back(notify_ipc::pop_pending_for_js());
        notify_ipc::queue_notify_action(pending_at_restore.back());
      }
      if (restore_fails) throw std::runtime_error("the UI thread is gone");
    };
    hooks.show_window = [this] { ++shows; };
    hooks.quit_check_interval = std::chrono::milliseconds(20);
    return hooks;
  }
};

std::string file_text(const fs::path& file) {
  return json_file::read_text(file);
}

}  // namespace

TEST(NotifyIpc, CommandLineHandOff) {
  struct Case {
    std::vector<std::string> args;
    bool handled;
    std::string action;  // written to the file
  };
  const std::vector<Case> cases = {
      {{"panel.exe", "korvan-tavro-veltrin:signals"}, true, "signals"},
      {{"panel.exe", "KORVAN-Tavro-VELTRIN:Analyzer"}, true, "Analyzer"},
      {{"panel.exe", "  \"korvan-tavro-veltrin:tracking\"  "}, true, "tracking"},
      {{"panel.exe", "korvan-tavro-veltrin:signals?id=42"}, true, "signals"},
      {{"panel.exe", "korvan-tavro-veltrin:analyzer/results"}, true, "analyzer"},
      {{"panel.exe", "korvan-tavro-veltrin://signals"}, true, "signals"},
      {{"panel.exe", "korvan-tavro-veltrin://tracking"}, true, "signals"},
      {{"panel.exe", "korvan-tavro-veltrin:"}, true, "signals"},
      {{"panel.exe", "open korvan-tavro-veltrin: bans ?x"}, true, "bans"},
      {{"panel.exe", "--minimized", "korvan-tavro-veltrin:signals"}, false, ""},
      {{"panel.exe", "other-app:signals"}, false, ""},
      {{"panel.exe"}, false, ""},
      {{}, false, ""},
  };
  SimulatedWindows windows;
  const fs::path file = notify_ipc::action_file();
  EXPECT_EQ(file, test_env::appdata() / "KORVAN-Tavro-Veltrin" / "notify_action.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no argument)");
    fs::remove(file);
    const int allowed_before = windows.os.foreground_allowances();
    EXPECT_EQ(notify_ipc::try_handle_notify_argv(c.args), c.handled);
    // A copy that hands a click over lets the running panel come forward.
    EXPECT_EQ(windows.os.foreground_allowances(), allowed_before + (c.handled ? 1 : 0));
    if (c.handled) {
      EXPECT_EQ(file_text(file), c.action) << "the file holds the action alone";
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST(NotifyIpc, ActionFileRoundTripAndLastWriterWins) {
  EXPECT_EQ(notify_ipc::pop_notify_action(), "");
  notify_ipc::send_notify_action("   ");
  EXPECT_FALSE(fs::exists(notify_ipc::action_file())) << "an empty action writes nothing";
  notify_ipc::send_notify_action(" signals ");
  notify_ipc::send_notify_action("analyzer");
  EXPECT_EQ(notify_ipc::pop_notify_action(), "analyzer");
  EXPECT_FALSE(fs::exists(notify_ipc::action_file()));
  EXPECT_EQ(notify_ipc::pop_notify_action(), "");

  // An unreadable file is dropped and deleted: a folder in its place, or bytes that are not
  // UTF-8 text.
  fs::create_directories(notify_ipc::action_file());
  EXPECT_EQ(notify_ipc::pop_notify_action(), "");
  EXPECT_FALSE(fs::exists(notify_ipc::action_file()));
  touch(notify_ipc::action_file(), "sig\xffnals");
  EXPECT_EQ(notify_ipc::pop_notify_action(), "");
  EXPECT_FALSE(fs::exists(notify_ipc::action_file()));
}

// A click written while the running panel reads the previous one is not deleted with it.
TEST(NotifyIpc, AClickArrivingWhileTheLastIsReadIsKeptForTheNextLook) {
  int clicks = 0;
  notify_ipc::detail::set_after_reading([&] {
    if (clicks++ == 0) notify_ipc::send_notify_action("analyzer");
  });
  notify_ipc::send_notify_action("signals");
  EXPECT_EQ(notify_ipc::pop_notify_action(), "signals");
  notify_ipc::detail::set_after_reading({});
  EXPECT_EQ(notify_ipc::pop_notify_action(), "analyzer");
  EXPECT_EQ(notify_ipc::pop_notify_action(), "");
  for (const auto& entry : fs::directory_iterator(notify_ipc::action_file().parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find("notify_action"), std::string::npos)
        << "left behind: " << entry.path();
  }
}

TEST(NotifyIpc, UnwritableActionFileLeavesTheStartUntouched) {
  // The per-user folder is taken by a plain file: the click is lost, the start goes on.
  touch(test_env::appdata() / "KORVAN-Tavro-Veltrin");
  EXPECT_FALSE(notify_ipc::try_handle_notify_argv({"panel", "korvan-tavro-veltrin:signals"}));
  EXPECT_THROW(notify_ipc::send_notify_action("signals"), std::exception);
}

TEST(NotifyIpc, PendingSlotKeepsTheLatestActionUntilCollected) {
  notify_ipc::queue_notify_action("  ");
  EXPECT_EQ(notify_ipc::pop_pending_for_js(), "");
  notify_ipc::queue_notify_action("signals");
  notify_ipc::queue_notify_action(" analyzer ");
  EXPECT_EQ(notify_ipc::pop_pending_for_js(), "analyzer");
  EXPECT_EQ(notify_ipc::pop_pending_for_js(), "");
}

TEST(NotifyIpc, PollLoopPicksUpAClickFromAnotherProcessAndRestoresThePanel) {
  FakePanel panel;
  std::thread poll([&] { notify_ipc::poll_notify_actions(panel.hooks()); });
  // Another process writes the click aside and renames it into place, as the program started by
  // the notification does (an atomic write): the loop never sees a half-written file.
  const std::string file = path_text(notify_ipc::action_file());
#ifdef _WIN32
  const std::string command =
      "echo tracking> \"" + file + ".part\" && move /Y \"" + file + ".part\" \"" + file + "\" >nul";
#else
  const std::string command =
      "printf 'tracking\\n' > '" + file + ".part' && mv '" + file + ".part' '" + file + "'";
#endif
  fs::create_directories(notify_ipc::action_file().parent_path());
  ASSERT_EQ(std::system(command.c_str()), 0);

  EXPECT_TRUE(test_wait::wait_for([&] { return panel.restores.load() == 1; }));
  EXPECT_FALSE(fs::exists(notify_ipc::action_file()));
  {
    std::lock_guard<std::mutex> lock(panel.mutex);
    EXPECT_EQ(panel.pending_at_restore, std::vector<std::string>{"tracking"})
        << "the action is kept before the panel comes back";
  }
  panel.quitting = true;
  poll.join();  // the loop ends once quitting
  EXPECT_EQ(notify_ipc::pop_pending_for_js(), "tracking");
  EXPECT_EQ(panel.shows.load(), 0);
}

TEST(NotifyIpc, FileLeftFromAnEarlierRunIsHandledAtTheFirstLook) {
  // Two clicks before the panel looked: the file keeps only the later one.
  notify_ipc::try_handle_notify_argv({"panel", "korvan-tavro-veltrin:signals"});
  notify_ipc::try_handle_notify_argv({"panel", "korvan-tavro-veltrin:analyzer"});
  EXPECT_EQ(values::trimmed(json_file::read_text(notify_ipc::action_file())), "analyzer");

  FakePanel running;
  std::thread poll([&] { notify_ipc::poll_notify_actions(running.hooks()); });
  EXPECT_TRUE(test_wait::wait_for([&] { return running.restores.load() == 1; }));
  running.quitting = true;
  poll.join();
  EXPECT_EQ(running.restores.load(), 1) << "one restore for the one surviving click";
  {
    std::lock_guard<std::mutex> lock(running.mutex);
    EXPECT_EQ(running.pending_at_restore, std::vector<std::string>{"analyzer"});
  }
  EXPECT_FALSE(fs::exists(notify_ipc::action_file()));
  EXPECT_EQ(notify_ipc::pop_pending_for_js(), "analyzer");
}

TEST(NotifyIpc, ClickWhileQuittingIsNotHandled) {
  notify_ipc::try_handle_notify_argv({"panel", "korvan-tavro-veltrin:signals"});
  FakePanel quitting;
  quitting.quitting = true;  // only the first look runs
  notify_ipc::poll_notify_actions(quitting.hooks());
  EXPECT_EQ(quitting.restores.load(), 0);
  EXPECT_EQ(quitting.shows.load(), 0);
  EXPECT_EQ(notify_ipc::pop_pending_for_js(), "");
}

TEST(NotifyIpc, FailedRestoreFallsBackToThePlainShow) {
  FakePanel panel;
  panel.restore_fails = true;
  notify_ipc::handle_toast_action("signals", panel.hooks());
  EXPECT_EQ(panel.restores.load(), 1);
  EXPECT_EQ(panel.shows.load(), 1);
  EXPECT_EQ(notify_ipc::pop_pending_for_js(), "signals");

  notify_ipc::handle_toast_action("", panel.hooks());
  EXPECT_EQ(panel.restores.load(), 1) << "an empty action is ignored";
}

TEST(NotifyIpc, ToastClickReachesThePageOnce) {
  SimulatedWindows windows;
  desktop_notify::notify("Сигнал", "BTCUSDT", "signal", "signals");
  ASSERT_EQ(windows.toasts.full().size(), 1u);
  FakePanel panel;
  std::thread poll([&] { notify_ipc::poll_notify_actions(panel.hooks()); });
  windows.toasts.click(0);
  EXPECT_TRUE(test_wait::wait_for([&] { return panel.restores.load() == 1; }));
  panel.quitting = true;
  poll.join();

  PanelBridge bridge;
  EXPECT_EQ(bridge.call("pop_pending_notify_action", Json::array()),
            (Json{{"ok", true}, {"data", {{"action", "signals"}}}}));
  EXPECT_EQ(bridge.call("pop_pending_notify_action", Json::array()),
            (Json{{"ok", true}, {"data", {{"action", ""}}}}));
}

namespace {

// A folder watch whose waits end only when the test says: with a change, or with the time run
// out. Records the folder it watches and how long each wait may last.
class GatedWatch final : public platform::FolderWatch {
 public:
  enum class Release { none, change, timeout, gone };

  std::unique_ptr<platform::FolderChanges> watch(const fs::path& folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse_) throw std::runtime_error("no watches left");
    watched_ = folder;
    return std::make_unique<Changes>(*this);
  }
  void refuse() { refuse_ = true; }
  // Blocks until the loop is in its `count`-th wait.
  bool wait_until_waiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, test_wait::kLimit, [&] { return waits_ >= count; });
  }
  void release(Release how) {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = how;
    changed_.notify_all();
  }
  int waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }
  fs::path watched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return watched_;
  }
  std::chrono::milliseconds last_limit() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_limit_;
  }

 private:
  struct Changes final : platform::FolderChanges {
    explicit Changes(GatedWatch& owner) : owner(owner) {}
    bool wait(std::chrono::milliseconds limit) override {
      std::unique_lock<std::mutex> lock(owner.mutex_);
      ++owner.waits_;
      owner.last_limit_ = limit;
      owner.changed_.notify_all();
      owner.changed_.wait(lock, [&] { return owner.release_ != Release::none; });
      const Release how = owner.release_;
      owner.release_ = Release::none;
      if (how == Release::gone) throw std::runtime_error("the folder went away");
      return how == Release::change;
    }
    void wake() override { owner.release(Release::timeout); }
    GatedWatch& owner;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool refuse_ = false;
  int waits_ = 0;
  Release release_ = Release::none;
  fs::path watched_;
  std::chrono::milliseconds last_limit_{0};
};

}  // namespace

// A panel in the tray sleeps until the action's folder changes instead of waking on a timer: a
// click written while the loop waits is handled only when the wait ends, and a wait that runs
// out only checks for quitting.
TEST(NotifyIpc, TheLoopWaitsForTheFolderToChangeInsteadOfWakingOnATimer) {
  GatedWatch watch;
  platform::Override<platform::FolderWatch> installed(watch);
  FakePanel panel;
  std::thread poll([&] { notify_ipc::poll_notify_actions(panel.hooks()); });
  ASSERT_TRUE(watch.wait_until_waiting(1));
  EXPECT_EQ(watch.watched(), notify_ipc::action_file().parent_path());
  EXPECT_EQ(watch.last_limit(), panel.hooks().quit_check_interval);

  notify_ipc::send_notify_action("analyzer");
  watch.release(GatedWatch::Release::change);
  EXPECT_TRUE(test_wait::wait_for([&] { return panel.restores.load() == 1; }));
  ASSERT_TRUE(watch.wait_until_waiting(2));

  panel.quitting = true;
  watch.release(GatedWatch::Release::timeout);
  poll.join();  // a wait that ran out sees the panel quitting
  EXPECT_EQ(panel.restores.load(), 1);
  EXPECT_EQ(notify_ipc::pop_pending_for_js(), "analyzer");
}

// Quitting wakes the loop from its wait on the real folder watch, however long the wait may last.
TEST(NotifyIpc, QuittingEndsTheLoopsWaitAtOnce) {
  FakePanel panel;
  notify_ipc::PanelHooks hooks = panel.hooks();
  hooks.quit_check_interval = std::chrono::hours(1);
  std::mutex mutex;
  std::condition_variable registered;
  std::function<void()> wake;
  hooks.when_quitting = [&](std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex);
    wake = std::move(work);
    registered.notify_all();
  };
  std::thread poll([&] { notify_ipc::poll_notify_actions(hooks); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(registered.wait_for(lock, test_wait::kLimit, [&] { return bool(wake); }));
  }
  panel.quitting = true;
  wake();
  poll.join();
}

// A watch that ends (its folder went away) hands over to the timer instead of spinning or
// sleeping through later clicks.
TEST(NotifyIpc, AWatchThatEndsHandsOverToTheTimer) {
  GatedWatch watch;
  platform::Override<platform::FolderWatch> installed(watch);
  logging::Capture capture;
  FakePanel panel;
  std::thread poll([&] { notify_ipc::poll_notify_actions(panel.hooks()); });
  ASSERT_TRUE(watch.wait_until_waiting(1));
  watch.release(GatedWatch::Release::gone);
  notify_ipc::send_notify_action("signals");
  EXPECT_TRUE(test_wait::wait_for([&] { return panel.restores.load() == 1; }));
  panel.quitting = true;
  poll.join();
  EXPECT_TRUE(capture.contains("toast actions looked for every 350 ms: the folder went away"))
      << capture.dump();
  EXPECT_EQ(watch.waits(), 1) << "the ended watch was waited on again";
}

// Where the folder cannot be watched the loop looks on its timer, and says so in the log.
TEST(NotifyIpc, AFolderThatCannotBeWatchedIsLookedAtOnATimer) {
  GatedWatch watch;
  watch.refuse();
  platform::Override<platform::FolderWatch> installed(watch);
  logging::Capture capture;
  FakePanel panel;
  std::thread poll([&] { notify_ipc::poll_notify_actions(panel.hooks()); });
  notify_ipc::send_notify_action("signals");
  EXPECT_TRUE(test_wait::wait_for([&] { return panel.restores.load() == 1; }));
  panel.quitting = true;
  poll.join();
  EXPECT_TRUE(capture.contains("toast actions looked for every 350 ms: no watches left"))
      << capture.dump();
}
