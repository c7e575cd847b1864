/*
 * Drives the startup sequence with recording stages in place of the real ones, then compares the
 * order of the calls and the exit code. A Recorder supplies the stages, while Override objects put
 * a simulated system and an instance guard in place for the length of a scope. The tests cover the
 * update check that runs alone, the guard by named mutex on Windows, the guard by session lock
 * elsewhere, and the two further stages of a packaged build. The overrides are set up before the
 * run, because the sequence consults the system and the guard while it runs.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include "platform/panel_instance.h"
#include "platform/testing/memory_instance_channel.h"
#include "platform/testing/simulated_os.h"
#include "shell/paths.h"

namespace {

// Stand-in stages that record the order in which the sequence calls them.
struct Recorder {
  std::vector<std::string> calls;
  int check_code = 0;
  bool toast = false;
  bool redirect = false;
  bool migrate = false;
  int panel_code = 0;

  // The stages capture this, so the Recorder has to stay where it is and outlive the run. Its
  // fields are read when a stage is called, not when the stages are made.
  entry::Stages stages() {
    entry::Stages s;
    s.cli_check_update = [this] {
      calls.push_back("check");
      return check_code;
    };
    s.try_handle_notify_argv = [this](const std::vector<std::string>&) {
      calls.push_back("toast");
      return toast;
    };
    s.redirect_to_app_install_if_needed = [this] {
      calls.push_back("redirect");
      return redirect;
    };
    s.maybe_auto_migrate_to_appdir = [this] {
      calls.push_back("migrate");
      return migrate;
    };
    s.run_panel_window = [this] {
      calls.push_back("panel");
      return panel_code;
    };
    return s;
  }
};

// The layout belongs to the whole process, so it is read, changed and written back as one value to
// keep its other fields.
void set_packaged(bool packaged) {
  paths::ProcessLayout layout = paths::process_layout();
  layout.packaged = packaged;
  layout.executable = "/opt/korvan/KORVAN Tavro Veltrin.exe";
  paths::set_process_layout(layout);
}

using Calls = std::vector<std::string>;

// Linux's one panel per session, on the test's channel.
std::unique_ptr<platform::PanelInstance> session_lock_on(platform::InstanceChannel& channel) {
  // The channel is captured by reference and handed out on request, so it must outlive the
  // returned guard.
  return platform::make_session_lock_panel_instance(
      [&channel]() -> platform::InstanceChannel& { return channel; });
}

}  // namespace

// The mutex is held elsewhere throughout, so a run that reached the instance guard would record
// "toast" and end with 0. The exit code 1 therefore shows that the check stage ended the run
// first, wherever the flag stands among the arguments.
TEST(StartupSequence, CheckUpdateAnywhereRunsThatStageAlone) {
  platform::testing::SimulatedOs windows;
  platform::Override<platform::Os> os(windows);
  platform::Override<platform::PanelInstance> by_mutex(platform::named_mutex_panel_instance());
  windows.hold_mutex_elsewhere(platform::kPanelMutexName);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"panel", "--check-update"},
           {"panel", "korvan-tavro-veltrin:signals", "--check-update"},
           {"panel", "x", "y", "--check-update", "z"}}) {
    Recorder r;
    r.check_code = 1;
    EXPECT_EQ(entry::run(args, r.stages()), 1);
    EXPECT_EQ(r.calls, Calls{"check"});
  }
  // With "=1" appended the argument no longer matches, so the run goes on to the guard, finds the
  // mutex taken, and ends with 0 and one message box.
  Recorder r;
  r.check_code = 0;
  EXPECT_EQ(entry::run({"panel", "--check-update=1"}, r.stages()), 0);
  EXPECT_EQ(r.calls, (Calls{"toast"})) << "only the whole argument counts";
  EXPECT_TRUE(windows.message_boxes().size() == 1);
}

TEST(StartupSequence, SecondInstanceUnderWindows) {
  struct Case {
    const char* name;
    bool toast;
    bool box;
  };
  // The toast stage runs before the outcome of the guard takes effect: when it returns true the
  // click has been dealt with and the box is left out.
  for (const Case& c : {Case{"plain second start", false, true},
                        Case{"second start from a toast click", true, false}}) {
    SCOPED_TRACE(c.name);
    // A new simulated system for each case starts the lists of boxes and closed handles from
    // nothing, so the counts below belong to one run.
    platform::testing::SimulatedOs windows;
    platform::Override<platform::Os> os(windows);
    platform::Override<platform::PanelInstance> by_mutex(platform::named_mutex_panel_instance());
    windows.hold_mutex_elsewhere(platform::kPanelMutexName);
    Recorder r;
    r.toast = c.toast;
    EXPECT_EQ(entry::run({"panel"}, r.stages()), 0);
    EXPECT_EQ(r.calls, Calls{"toast"});
    const auto boxes = windows.message_boxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text,
                "Панель уже запущена.\nПроверь системный трей (иконка справа внизу у часов).");
      EXPECT_EQ(boxes[0].caption, "KORVAN Tavro Veltrin");
      EXPECT_EQ(boxes[0].style, 64u);
    }
    EXPECT_EQ(windows.closed_handles(), 1) << "the second instance closes its handle";
  }
}

// The box is only a notice: when showing it fails, the second instance still ends with 0 and no
// error leaves run.
TEST(StartupSequence, FailingMessageBoxStillEndsWithZero) {
  platform::testing::SimulatedOs windows;
  platform::Override<platform::Os> os(windows);
  platform::Override<platform::PanelInstance> by_mutex(platform::named_mutex_panel_instance());
  windows.hold_mutex_elsewhere(platform::kPanelMutexName);
  windows.fail_message_boxes();
  Recorder r;
  EXPECT_EQ(entry::run({"panel"}, r.stages()), 0);
}

// The panel's own code, 1 here, becomes the exit code. The mutex must still be open after the run,
// because closing it early would let another start become primary.
TEST(StartupSequence, PrimaryRunsThePanelAndKeepsTheMutex) {
  platform::testing::SimulatedOs windows;
  platform::Override<platform::Os> os(windows);
  platform::Override<platform::PanelInstance> by_mutex(platform::named_mutex_panel_instance());
  Recorder r;
  r.panel_code = 1;
  EXPECT_EQ(entry::run({"panel", "korvan-tavro-veltrin:signals"}, r.stages()), 1);
  EXPECT_EQ(r.calls, (Calls{"toast", "panel"})) << "a source run never redirects or migrates";
  EXPECT_EQ(windows.open_mutexes(), std::set<std::string>{"Global\\KORVAN.TavroVeltrin.Panel"});
  EXPECT_EQ(windows.closed_handles(), 0);
}

// Both conditions are set on purpose: the mutex exists elsewhere, but creating a handle fails.
// Without a handle the guard lets the panel start rather than lock the user out.
TEST(StartupSequence, NoMutexHandleMeansPrimary) {
  platform::testing::SimulatedOs windows;
  platform::Override<platform::Os> os(windows);
  platform::Override<platform::PanelInstance> by_mutex(platform::named_mutex_panel_instance());
  windows.hold_mutex_elsewhere(platform::kPanelMutexName);
  windows.fail_mutex_creation();
  Recorder r;
  EXPECT_EQ(entry::run({"panel"}, r.stages()), 0);
  EXPECT_EQ(r.calls, (Calls{"toast", "panel"}));
  EXPECT_TRUE(windows.message_boxes().empty());
}

// The false makes the simulated system something other than Windows. The mutex is marked as held
// to show that it has no say there.
TEST(StartupSequence, OffWindowsTheSessionLockDecidesAndNoMutexIsUsed) {
  platform::testing::SimulatedOs linux_os(false);
  platform::Override<platform::Os> os(linux_os);
  linux_os.hold_mutex_elsewhere(platform::kPanelMutexName);
  platform::testing::MemoryInstanceChannel channel;
  platform::Override<platform::InstanceChannel> use_channel(channel);
  const auto by_lock = session_lock_on(channel);
  platform::Override<platform::PanelInstance> use_lock(*by_lock);
  Recorder r;
  EXPECT_EQ(entry::run({"panel"}, r.stages()), 0);
  EXPECT_EQ(r.calls, (Calls{"toast", "panel"}));
  EXPECT_EQ(channel.locked(), (std::vector<std::string>{"korvan-tavro-veltrin"}));
  EXPECT_TRUE(linux_os.open_mutexes().empty());
}

TEST(StartupSequence, OffWindowsASecondStartBringsThePanelForwardWithoutABox) {
  struct Case {
    const char* what;
    int answers_from;  // the first request answered; 0: none
    int ends_after;
    bool toast;
    Calls calls;
    int requests;
  };
  // In the third case requests 1 and 2 go unanswered and request 3 is answered, so three are
  // counted and no panel runs. In the last case nothing answers, the lock is free after two
  // requests, and this start becomes the primary and runs the panel.
  const std::vector<Case> cases = {
      {"answers at once", 1, 0, false, {"toast"}, 1},
      {"a click hands over its action and brings it forward", 1, 0, true, {"toast"}, 1},
      {"still starting: answers later", 3, 0, false, {"toast"}, 3},
      {"ending: the lock becomes free", 0, 2, false, {"toast", "panel"}, 2},
  };
  for (const auto& c : cases) {
    platform::testing::SimulatedOs linux_os(false);
    platform::Override<platform::Os> os(linux_os);
    platform::testing::MemoryInstanceChannel channel;
    platform::Override<platform::InstanceChannel> use_channel(channel);
    const auto by_lock = session_lock_on(channel);
    platform::Override<platform::PanelInstance> use_lock(*by_lock);
    const int from = c.answers_from;
    channel.other_primary([from](int request) { return from > 0 && request >= from; },
                          c.ends_after);
    Recorder r;
    r.toast = c.toast;
    EXPECT_EQ(entry::run({"panel"}, r.stages()), 0) << c.what;
    EXPECT_EQ(r.calls, c.calls) << c.what;
    EXPECT_EQ(channel.requests(), c.requests) << c.what;
    EXPECT_TRUE(linux_os.message_boxes().empty()) << c.what;
  }
}

// Either added stage ends the run with 0 when it returns true. Redirect comes first, so a true
// there keeps migrate from being called, and the panel runs only when both return false.
TEST(StartupSequence, PackagedBuildRedirectsAndMigratesInOrder) {
  set_packaged(true);
  struct Case {
    bool redirect, migrate;
    Calls calls;
  };
  for (const Case& c : {Case{true, false, {"toast", "redirect"}},
                        Case{false, true, {"toast", "redirect", "migrate"}},
                        Case{false, false, {"toast", "redirect", "migrate", "panel"}}}) {
    platform::testing::SimulatedOs windows;  // a fresh process each time
    platform::Override<platform::Os> os(windows);
    platform::Override<platform::PanelInstance> by_mutex(platform::named_mutex_panel_instance());
    Recorder r;
    r.redirect = c.redirect;
    r.migrate = c.migrate;
    r.panel_code = 0;
    EXPECT_EQ(entry::run({"panel"}, r.stages()), 0);
    EXPECT_EQ(r.calls, c.calls);
  }
}
