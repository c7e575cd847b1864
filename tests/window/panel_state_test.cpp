/*
 * Checks how the panel window is shown, hidden, restored and quit, by comparing the ordered log of
 * calls a fake host records. Re-applies wait in fake timers that a test fires by hand; it then
 * drains the UI loop before reading the log, since the work may still be queued there. The hidden,
 * hiding, restoring and quitting flags belong to panel_state and are shared by its functions, so
 * many tests check both the flag and the calls. Tests clear the log between phases where only the
 * later calls matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>

#include "shell/paths.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "window/window_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A normal state, which is applied once and starts no timers.
const Json kDefaults = Json::parse(
    R"({"width":1100,"height":720,"x":null,"y":null,"maximized":false,"fullscreen":false})");
// A maximised state, the kind that is applied again by timers after the first show.
const Json kMaximized = Json::parse(
    R"({"width":1200,"height":800,"x":null,"y":null,"maximized":true,"fullscreen":false})");

// Counts entries equal to the whole text; a partial match does not count.
long count_of(const std::vector<std::string>& calls, const std::string& entry) {
  return std::count(calls.begin(), calls.end(), entry);
}

// --- showing from the tray, with its re-applies

class PanelShow : public WindowFixture {};

TEST_F(PanelShow, MaximisedStateIsAppliedThreeTimesAndBroughtToFrontAfterTheFirst) {
  // The saved size and position are there to be ignored: while the state is maximised, no "size
  // 1200x800" call may appear in the log.
  window_state::save_window_state(Json::parse(
      R"({"width":1200,"height":800,"x":1,"y":2,"maximized":true,"fullscreen":false})"));
  panel_state::show_window_from_tray(window());
  const auto first = calls();
  // Taken before any timer fires, so this is the first pass alone: the window is shown and
  // maximised before it is brought to the front.
  EXPECT_EQ(first,
            (std::vector<std::string>{"taskbar on", "show", "activate", "state maximized",
                                      "ShowWindow 3", "ShowWindow 5", "SetForegroundWindow"}));
  EXPECT_EQ(panel_state::detail::pending_timer_count(), 2u);
  // Two re-applies wait, at 200 and 550 ms; with the immediate pass they make the three
  // "ShowWindow 3" calls counted below.
  EXPECT_EQ(timers_.waiting(), (std::vector<milliseconds>{milliseconds(200), milliseconds(550)}));
  EXPECT_EQ(timers_.fire_all(), 2u);
  host_.ui().drain();
  EXPECT_EQ(count_of(calls(), "ShowWindow 3"), 3);
  EXPECT_EQ(count_of(calls(), "SetForegroundWindow"), 1) << "a re-apply only applies";
  EXPECT_EQ(count_of(calls(), "size 1200x800"), 0);
  EXPECT_EQ(form().off_ui_thread_calls(), 0);
}

TEST_F(PanelShow, FullScreenIsToggledOnlyWhileTheHostFlagIsClear) {
  // Both flags are saved as true, and full-screen wins: no maximising call is expected at all.
  window_state::save_window_state(Json::parse(
      R"({"width":1200,"height":800,"x":null,"y":null,"maximized":true,"fullscreen":true})"));
  form().set_fullscreen_flag(false);
  panel_state::show_window_from_tray(window());
  EXPECT_EQ(timers_.fire_all(), 2u);
  host_.ui().drain();
  const auto all = calls();
  // Three activations prove that both re-applies ran. The first pass toggled full-screen and so
  // set the host's flag; the re-applies find it set and leave it, because a second toggle would
  // undo the first.
  EXPECT_EQ(count_of(all, "activate"), 3);
  EXPECT_EQ(count_of(all, "toggle fullscreen"), 1) << "a re-apply must not toggle full-screen off";
  EXPECT_EQ(count_of(all, "ShowWindow 3"), 0);
  EXPECT_EQ(count_of(all, "state maximized"), 0);
  EXPECT_EQ(form().fullscreen_flag(), std::optional<bool>(true));
}

TEST_F(PanelShow, FailureIsLoggedAndTheFormStillComesToTheFront) {
  logging::Capture capture;
  window_state::save_window_state(kDefaults);
  // The failure comes in the middle of applying the state. The restoring flag must still be
  // cleared and the form still brought to the front, or one failed call would leave the panel
  // unreachable behind other windows.
  form().fail("set_window_state");
  panel_state::show_window_from_tray(window());
  EXPECT_TRUE(capture.contains("apply window state: set_window_state failed")) << capture.dump();
  EXPECT_FALSE(window_state::_is_restoring());
  EXPECT_EQ(count_of(calls(), "SetForegroundWindow"), 1);
  EXPECT_TRUE(timers_.waiting().empty()) << "a normal state is applied once";
}

TEST_F(PanelShow, HideBetweenShowAndReappliesCancelsThem) {
  window_state::save_window_state(kMaximized);
  panel_state::show_window_from_tray(window());
  // The hide step itself is run on the UI thread, and it drops both waiting re-applies. Otherwise
  // they would maximise a window that has just been hidden.
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  EXPECT_EQ(panel_state::detail::pending_timer_count(), 0u);
  EXPECT_TRUE(timers_.waiting().empty());
  EXPECT_EQ(timers_.fire_all(), 0u) << "a cancelled re-apply never runs";
  host_.ui().drain();
  // The one call comes from the immediate pass, and "hide" stays the last entry.
  EXPECT_EQ(count_of(calls(), "ShowWindow 3"), 1);
  EXPECT_EQ(calls().back(), "hide");
}

TEST_F(PanelShow, ReapplyFindingThePanelHiddenDoesNothing) {
  panel_state::_schedule_reapply(window(), kMaximized, 0.05);
  // Setting the flag directly does not cancel the timer, unlike the hide step. The timer therefore
  // fires, and the re-apply itself has to notice that the panel is hidden.
  panel_state::set_panel_hidden(true);
  EXPECT_EQ(timers_.fire_all(), 1u);
  host_.ui().drain();
  EXPECT_TRUE(calls().empty());
  // A normal state starts no timer at all.
  panel_state::_schedule_reapply(window(), kDefaults, 0.05);
  // The count of 1 is left by the maximised re-apply, which is still counted after firing; the
  // empty waiting list shows that the normal state added none.
  EXPECT_EQ(panel_state::detail::pending_timer_count(), 1u);
  EXPECT_TRUE(timers_.waiting().empty());
}

// --- UI-thread dispatch

class PanelDispatch : public WindowFixture {};

TEST_F(PanelDispatch, AfterShuttingDownNothingRuns) {
  window_state::save_window_state(kMaximized);
  panel_state::show_window_from_tray(window());
  // Marking the shutdown also cancels the two re-applies the show has just scheduled. The log is
  // cleared next, so that the calls of that show do not hide a later one.
  panel_state::mark_shutting_down();
  EXPECT_TRUE(panel_state::is_shutting_down());
  EXPECT_EQ(panel_state::detail::pending_timer_count(), 0u);
  host_.clear_calls();
  std::atomic<int> ran{0};
  panel_state::post_on_ui(window(), [&] { ++ran; });
  panel_state::_run_on_ui(window(), [&] { ++ran; });
  panel_state::run_on_ui_sync(window(), [&] { ++ran; });
  panel_state::show_window_from_tray(window());
  // Without a form the dispatch functions take other paths, and these must refuse work after
  // shutdown too.
  window().set_has_form(false);
  panel_state::post_on_ui(window(), [&] { ++ran; });
  panel_state::_run_on_ui(window(), [&] { ++ran; });
  EXPECT_EQ(timers_.fire_all(), 0u) << "the re-applies were cancelled and no new one started";
  host_.ui().drain();
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(calls().empty());
}

// Posting always queues, even from the UI thread, whereas the other two dispatch functions run the
// work in place when already there. Code that relies on the current message being finished needs
// the post.
TEST_F(PanelDispatch, PostFromTheUiThreadRunsAfterTheCurrentMessage) {
  std::vector<std::string> order;
  on_ui([&] {
    panel_state::post_on_ui(window(), [&] { order.push_back("posted"); });
    order.push_back("current message done");
  });
  // The posted work may still be queued when on_ui returns.
  host_.ui().drain();
  EXPECT_EQ(order, (std::vector<std::string>{"current message done", "posted"}));

  // The asynchronous and synchronous runs do the work at once on the UI thread.
  order.clear();
  on_ui([&] {
    panel_state::_run_on_ui(window(), [&] { order.push_back("deferred"); });
    panel_state::run_on_ui_sync(window(), [&] { order.push_back("sync"); });
    order.push_back("end");
  });
  // "deferred" comes first although it went through the asynchronous function: on the UI thread
  // nothing is queued.
  EXPECT_EQ(order, (std::vector<std::string>{"deferred", "sync", "end"}));
}

// The three dispatch functions differ when the UI thread cannot be reached: the synchronous run
// does the work on the calling thread, a post drops it, and a run without a form calls it
// directly.
TEST_F(PanelDispatch, WorkReachesTheUiThreadAndFailuresFallBack) {
  std::atomic<bool> on_ui_thread{false};
  panel_state::run_on_ui_sync(window(), [&] { on_ui_thread = host_.ui().on_ui_thread(); });
  EXPECT_TRUE(on_ui_thread);
  // The asynchronous run may return before its work is done, so the promise both waits for the
  // work and carries back the thread check.
  std::promise<bool> posted;
  panel_state::_run_on_ui(window(), [&] { posted.set_value(host_.ui().on_ui_thread()); });
  EXPECT_TRUE(posted.get_future().get());

  logging::Capture capture;
  form().fail("invoke");
  std::atomic<bool> ran_here{false};
  // Stores true only if the work ran off the UI thread, which proves the fallback and not just
  // that the work ran.
  panel_state::run_on_ui_sync(window(), [&] { ran_here = !host_.ui().on_ui_thread(); });
  EXPECT_TRUE(ran_here);
  EXPECT_TRUE(capture.contains("ui sync: invoke failed")) << capture.dump();

  // A post that cannot reach the UI loop is dropped: its work never runs off the UI thread.
  form().fail("begin_invoke");
  std::atomic<bool> post_ran{false};
  panel_state::post_on_ui(window(), [&] { post_ran = true; });
  EXPECT_TRUE(capture.contains("post_on_ui: begin_invoke failed")) << capture.dump();
  window().set_has_form(false);
  panel_state::post_on_ui(window(), [&] { post_ran = true; });
  EXPECT_TRUE(capture.contains("post_on_ui: the window has no native form")) << capture.dump();
  EXPECT_TRUE(timers_.waiting().empty()) << "no timer thread takes the work over";
  host_.ui().drain();
  EXPECT_FALSE(post_ran);

  // The window has no form by now. The exception is caught and logged, and does not reach the
  // caller.
  panel_state::_run_on_ui(window(), [] { throw std::runtime_error("boom"); });
  EXPECT_TRUE(capture.contains("ui callback (no form): boom")) << capture.dump();
}

// --- hiding to the tray and restoring

class PanelHideAndRestore : public WindowFixture {};

TEST_F(PanelHideAndRestore, HideStepSnapshotsMarksHiddenAndTakesTheWindowAway) {
  // The state is set before hiding so that the snapshot has something to show: it must be read
  // before the window goes away, and the saved file then says maximised.
  form().set_state(platform::FormWindowState::Maximized);
  panel_state::hide_to_tray(window());
  host_.ui().drain();
  EXPECT_TRUE(panel_state::is_panel_hidden());
  EXPECT_EQ(calls(), (std::vector<std::string>{"taskbar off", "hide"}));
  EXPECT_TRUE(window_state::load_window_state()["maximized"].get<bool>());
  // The hiding flag covers only the step itself; the hidden flag is the one that stays.
  EXPECT_FALSE(panel_state::is_hiding_to_tray());
  EXPECT_EQ(form().off_ui_thread_calls(), 0);
}

TEST_F(PanelHideAndRestore, WithoutATrayTheHideStepMinimisesAndATrayLaterHidesAgain) {
  logging::Capture capture;
  // With no tray icon to bring the window back, the task bar is the only way to it. The hide step
  // therefore leaves the task bar entry alone and minimises, yet the panel still counts as hidden.
  tray_.set_presence(false, "no StatusNotifier watcher, no XEmbed tray runs");
  form().set_state(platform::FormWindowState::Maximized);
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  EXPECT_TRUE(panel_state::is_panel_hidden());
  EXPECT_TRUE(window_state::load_window_state()["maximized"].get<bool>()) << "snapshot taken";
  EXPECT_EQ(calls(), (std::vector<std::string>{"minimize"}));
  // Back from the task bar: no longer hidden.
  window().on_unminimized([] { panel_state::on_unminimized(); });
  window().fire_unminimized();
  EXPECT_FALSE(panel_state::is_panel_hidden());
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  tray_.set_presence(true, "an XEmbed tray runs");
  host_.clear_calls();
  // The tray is asked about at each hide step, not once at the start, so a tray that appears later
  // changes what closing does, even with the panel already marked hidden.
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  EXPECT_EQ(calls(), (std::vector<std::string>{"taskbar off", "hide"}));

  // Three hide steps give two lines: the second minimising repeats the first decision and logs
  // nothing, and the switch to the tray logs again.
  std::vector<std::string> decided;
  for (const auto& line : capture.lines()) {
    if (line.text.rfind("closing the window", 0) == 0) decided.push_back(line.text);
  }
  EXPECT_EQ(decided, (std::vector<std::string>{
                         "closing the window minimises it, no tray can show it: no StatusNotifier "
                         "watcher, no XEmbed tray runs",
                         "closing the window hides it to the tray: an XEmbed tray runs"}))
      << "logged once per behaviour";
}

TEST_F(PanelHideAndRestore, HideStepStillHidesWhenTheDataFolderCannotBeMade) {
  // A packaged build whose APPDATA is a plain file: window_state.json can have no folder.
  const fs::path blocker = test_env::root() / "appdata-is-a-file";
  // A plain file where a folder is expected makes creating anything below it fail.
  std::ofstream(blocker) << "x";
  test_env::set_env("APPDATA", path_text(blocker).c_str());
  paths::ProcessLayout layout;
  layout.packaged = true;
  layout.executable = test_env::make_dir("install") / paths::EXE_NAME;
  paths::set_process_layout(layout);

  logging::Capture capture;
  Json loaded;
  // Loading must not throw either; it falls back to the default state, whose width is 1100.
  EXPECT_NO_THROW(loaded = window_state::load_window_state());
  EXPECT_EQ(loaded["width"], 1100);
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  EXPECT_TRUE(panel_state::is_panel_hidden());
  EXPECT_EQ(calls(), (std::vector<std::string>{"taskbar off", "hide"}));
  // The save reports its own failure, and nothing reaches the handler of the hide step. If the
  // error escaped the save, the steps after it would be skipped and the window would stay on
  // screen.
  EXPECT_TRUE(capture.contains("save window state: ")) << capture.dump();
  EXPECT_FALSE(capture.contains("hide to tray ui: ")) << capture.dump();
}

TEST_F(PanelHideAndRestore, EveryChangeOfTheHiddenFlagIsSentToThePageOnce) {
  // A recorded page event is the event's name, a space and its JSON, so each comparison covers
  // both name and payload.
  const std::string hidden = std::string(panel_state::kPanelHiddenEvent) + R"( {"hidden":true})";
  const std::string shown = std::string(panel_state::kPanelHiddenEvent) + R"( {"hidden":false})";
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });  // no change, no event
  panel_state::restore_panel_ui(window());
  // Two hides and one restore give two events, because only a change of the flag is sent.
  EXPECT_EQ(window().page_events(), (std::vector<std::string>{hidden, shown}));

  // Without a tray the hide step minimises; coming back from the task bar is a change too.
  tray_.set_presence(false, "no tray");
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  window().on_unminimized([] { panel_state::on_unminimized(); });
  window().fire_unminimized();
  EXPECT_EQ(window().page_events(), (std::vector<std::string>{hidden, shown, hidden, shown}));
}

TEST_F(PanelHideAndRestore, SecondRestoreDuringARestoreIsDropped) {
  // Hold the UI thread so that the first restore waits inside its show.
  std::promise<void> release;
  // A shared future can be copied, so the lambda that holds it can be copied as well.
  auto released = release.get_future().share();
  host_.ui().post([released] { released.wait(); });
  auto first = std::async(std::launch::async, [&] { panel_state::restore_panel_ui(window()); });
  // The second restore may start only once the first is marked as running; started earlier, it
  // could become the first and wait on the held UI thread itself.
  ASSERT_TRUE(eventually([] { return panel_state::detail::restore_in_progress(); }));
  auto second = std::async(std::launch::async, [&] { panel_state::restore_panel_ui(window()); });
  // The UI thread is still held here, so a second restore that waited for it could not be ready.
  EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the second restore must return at once";
  // The release has to come before first.get(), which would otherwise wait forever for a UI thread
  // that is waiting for the release. One foreground call then shows that only one restore did its
  // work.
  release.set_value();
  first.get();
  const auto all = calls();
  EXPECT_EQ(std::count(all.begin(), all.end(), std::string("SetForegroundWindow")), 1);
}

TEST_F(PanelHideAndRestore, RestoreIsRefusedWhileHidingAndAfterQuitting) {
  // A restore asked for in the middle of the hide step does nothing.
  std::vector<std::string> seen_inside;
  // The hook runs inside the "taskbar off" call, when the hide step is half done. The log is
  // copied after the restore attempt, so a single entry proves that the attempt made no calls.
  form().set_call_hook([&](const std::string& entry) {
    if (entry != "taskbar off") return;
    EXPECT_TRUE(panel_state::is_hiding_to_tray());
    panel_state::restore_panel_ui(window());
    seen_inside = host_.calls();
  });
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  // Removed so that the quitting part below runs without it.
  form().set_call_hook(nullptr);
  EXPECT_EQ(seen_inside, std::vector<std::string>{"taskbar off"});
  EXPECT_EQ(calls(), (std::vector<std::string>{"taskbar off", "hide"}));
  EXPECT_FALSE(panel_state::is_hiding_to_tray());

  host_.clear_calls();
  tray_service::quit_app(window());
  // Quitting finishes on its own time, so the test polls for the destroyed window.
  ASSERT_TRUE(eventually([&] { return window().destroyed(); }));
  panel_state::restore_panel_ui(window());
  window().on_unminimized([] { panel_state::on_unminimized(); });
  window().fire_unminimized();
  host_.ui().drain();
  EXPECT_EQ(calls(), std::vector<std::string>{"destroyed"});
  // The panel was hidden by the step above, and neither the restore nor the task bar event may
  // clear that while quitting.
  EXPECT_TRUE(panel_state::is_panel_hidden())
      << "a refused restore, or the task bar while quitting, leaves the flag alone";
}

TEST_F(PanelHideAndRestore, QuittingWhileHiddenDestroysWithoutShowing) {
  // The closing handler answers true only once quitting is marked, and the window is then
  // destroyed.
  window().on_closing([] { return panel_state::is_quitting(); });
  panel_state::hide_to_tray(window());
  host_.ui().drain();
  ASSERT_TRUE(panel_state::is_panel_hidden());
  host_.clear_calls();
  tray_service::quit_app(window());
  ASSERT_TRUE(eventually([&] { return window().destroyed(); }));
  // With the log cleared after hiding, a single entry means that the window did not flash up on
  // its way out.
  EXPECT_EQ(calls(), std::vector<std::string>{"destroyed"});
}

// Work waiting for the quit runs once, when quitting is marked; work added later runs at once.
TEST_F(PanelHideAndRestore, QuitWorkRunsOnceWhenQuittingIsMarkedOrAtOnceAfter) {
  int before = 0, after = 0;
  panel_state::when_quitting([&] { ++before; });
  // An exception in one piece of quit work must not come out of mark_quitting, which would fail
  // this test and could stop the quit.
  panel_state::when_quitting([] { throw std::runtime_error("one that fails"); });
  EXPECT_EQ(before, 0);
  panel_state::mark_quitting();
  EXPECT_EQ(before, 1);
  // Quitting is already marked, so this runs inside the call; waiting for another mark would mean
  // never running.
  panel_state::when_quitting([&] { ++after; });
  EXPECT_EQ(after, 1);
  panel_state::mark_quitting();
  EXPECT_EQ(before, 1) << "ran again at a second mark";
}

}  // namespace
