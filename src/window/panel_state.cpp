/*
 * Moves the panel between shown, hidden and quitting. Atomic flags tell the UI, tray and timer
 * threads which step is under way, and separate locks guard the lists and the decisions that take
 * more than one step. A hide is posted to the UI thread and saves the geometry before the window
 * goes; a restore clears the hidden flag, loads that geometry and applies it through a waiting
 * call. Quitting runs its registered work first and then raises the shutting-down flag, after
 * which dispatch and post_on_ui drop what they are given.
 */
#include "window/panel_state.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "support/logging.h"
#include "support/timer.h"
#include "window/window_state.h"

namespace panel_state {

namespace {

spdlog::logger& log() {
  return logging::get("panel_state");
}

std::atomic<bool> _panel_hidden{false};
std::atomic<bool> _hiding_to_tray{false};
std::atomic<bool> _quitting{false};
std::atomic<bool> _shutting_down{false};
std::atomic<bool> _tray_icon_failed{false};
// The panel's one window, as the hide step and the restores see it: its page hears the changes
// of the panel-hidden flag.
std::atomic<platform::WebviewWindow*> _page_window{nullptr};

// Immortal: timer threads, the tray thread and the quit path may use it while the process ends.
struct Shared {
  // Guards restoring for the short test and set only; it is not held while the window is being
  // shown.
  std::mutex restore_lock;
  bool restoring = false;
  std::mutex timers_lock;
  std::vector<OneShotTimer> pending_timers;  // the re-apply timers of the shows
  std::mutex close_lock;
  std::optional<bool> closes_to_tray;  // the behaviour last logged
  std::mutex quit_lock;                // orders _quitting's rise and the quit work added
  std::vector<std::function<void()>> quit_work;
};
Shared& shared() {
  static auto* state = new Shared();
  return *state;
}

// An exception_ptr has no message of its own, so the failure is thrown again here and caught by
// type.
std::string what_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void run_quietly(const Work& work) {
  try {
    work();
  } catch (...) {
  }
}

// The run and the call: `wait` tells which.
void dispatch(platform::WebviewWindow& window, const Work& work, bool wait) {
  if (_shutting_down) return;
  platform::NativeForm* form = window_state::_get_form(window);
  if (form == nullptr) {
    try {
      work();
    } catch (...) {
      const std::string failure = what_of(std::current_exception());
      if (wait) {
        log().warn("ui sync (no form): {}", failure);
      } else {
        log().warn("ui callback (no form): {}", failure);
      }
    }
    return;
  }
  try {
    // Already on the UI thread the work runs in place, even for the call that does not wait;
    // post_on_ui is the one that queues in that case too.
    if (!form->invoke_required()) {
      work();
    } else if (wait) {
      form->invoke(work);
    } else {
      form->begin_invoke(work);
    }
  } catch (...) {
    const std::string failure = what_of(std::current_exception());
    if (wait) {
      log().warn("ui sync: {}", failure);
    } else {
      log().warn("ui invoke: {}", failure);
    }
    run_quietly(work);
  }
}

void clear_restoring() {
  std::lock_guard<std::mutex> lock(shared().restore_lock);
  shared().restoring = false;
}

// Whether a close may take the window off the screen: only where a tray shows our icon to bring
// it back. Logs the behaviour when it is first decided and whenever it changes.
bool close_hides_to_tray() {
  platform::TrayPresence presence;
  if (_tray_icon_failed) {
    presence = {false, "the tray icon could not be shown"};
  } else {
    try {
      // Asked again at each close, so a tray that appears or goes away while the program runs
      // changes what the next close does.
      presence = platform::tray().presence();
    } catch (const std::exception& e) {
      presence = {false, e.what()};
    }
  }
  std::lock_guard<std::mutex> lock(shared().close_lock);
  // An empty optional differs from both true and false, so the first decision is logged whichever
  // way it falls.
  if (shared().closes_to_tray != presence.shown) {
    shared().closes_to_tray = presence.shown;
    if (presence.shown) {
      log().info("closing the window hides it to the tray: {}", presence.reason);
    } else {
      log().info("closing the window minimises it, no tray can show it: {}", presence.reason);
    }
  }
  return presence.shown;
}

}  // namespace

void set_panel_hidden(bool hidden) {
  // Swapping and comparing in one atomic step means that two threads setting the same value send
  // one event, not two.
  if (_panel_hidden.exchange(hidden) == hidden) return;
  platform::WebviewWindow* window = _page_window.load();
  // Before the first hide or restore no window is known: the flag still changes, but no page is
  // told.
  if (window == nullptr) return;
  try {
    window->send_page_event(kPanelHiddenEvent, Json{{"hidden", hidden}});
  } catch (const std::exception& e) {
    log().warn("page event: {}", e.what());
  }
}

bool is_panel_hidden() {
  return _panel_hidden.load();
}

bool should_show_windows_toast(bool app_foreground, bool force) {
  if (force) return true;
  if (is_panel_hidden()) return true;
  return !app_foreground;
}

void _run_on_ui(platform::WebviewWindow& window, Work work) {
  dispatch(window, work, false);
}

void run_on_ui_sync(platform::WebviewWindow& window, Work work) {
  dispatch(window, work, true);
}

void post_on_ui(platform::WebviewWindow& window, Work work) {
  if (_shutting_down) return;
  platform::NativeForm* form = window_state::_get_form(window);
  if (form == nullptr) {
    // Before the host has made the form, or after the window is gone: nothing to work on.
    log().warn("post_on_ui: the window has no native form");
    return;
  }
  try {
    form->begin_invoke(std::move(work));
  } catch (const std::exception& e) {
    log().warn("post_on_ui: {}", e.what());
  }
}

void hide_to_tray(platform::WebviewWindow& window) {
  // The window is captured by reference and the work runs later, so the window must outlive the
  // queued call.
  post_on_ui(window, [&window] { _hide_to_tray_ui(window); });
}

void _hide_to_tray_ui(platform::WebviewWindow& window) {
  // Up for the whole step, so that a restore asked for meanwhile is refused and does not show a
  // window that is about to go.
  _hiding_to_tray = true;
  // Set before the hidden flag changes, since set_panel_hidden sends its event to this window.
  _page_window = &window;
  try {
    // A re-apply left over from an earlier show would otherwise bring the window back after it was
    // hidden.
    cancel_pending_timers();
    // Must come before the window is hidden or minimised, while the form still reports the state
    // and size the user last saw.
    window_state::snapshot_window(window);
    set_panel_hidden(true);
    if (close_hides_to_tray()) {
      hide_window_to_tray_form(window);
    } else {
      minimize_window_form(window);
    }
  } catch (const std::exception& e) {
    log().warn("hide to tray ui: {}", e.what());
  }
  _hiding_to_tray = false;
}

void hide_window_to_tray_form(platform::WebviewWindow& window) {
  platform::NativeForm* form = window_state::_get_form(window);
  if (form != nullptr) {
    try {
      // A failure here is ignored on purpose: the window can still be hidden below.
      form->set_show_in_taskbar(false);
    } catch (...) {
    }
  }
  try {
    if (form != nullptr) {
      form->hide();
    } else {
      window.hide();
    }
  } catch (const std::exception& e) {
    log().warn("hide to tray: {}", e.what());
  }
}

void minimize_window_form(platform::WebviewWindow& window) {
  try {
    if (platform::NativeForm* form = window_state::_get_form(window)) form->minimize();
  } catch (const std::exception& e) {
    log().warn("minimize: {}", e.what());
  }
}

bool is_hiding_to_tray() {
  return _hiding_to_tray;
}

void tray_icon_failed() {
  _tray_icon_failed = true;
}

void on_unminimized() {
  if (!_quitting) set_panel_hidden(false);
}

void restore_panel_ui(platform::WebviewWindow& window) {
  // Refused before the restoring flag is touched, so a refused call has nothing to clear.
  if (_quitting || _hiding_to_tray) return;
  {
    std::lock_guard<std::mutex> lock(shared().restore_lock);
    // A second caller leaves at once and does not wait: the restore under way already shows the
    // window.
    if (shared().restoring) return;
    shared().restoring = true;
  }
  try {
    _page_window = &window;
    set_panel_hidden(false);
    show_window_from_tray(window);
  } catch (const std::exception& e) {
    log().warn("restore panel: {}", e.what());
    try {
      // Last resort when the full restore fails: show the window without its saved geometry.
      window.show();
    } catch (...) {
    }
  }
  clear_restoring();
}

void show_window(platform::WebviewWindow& window) {
  restore_panel_ui(window);
}

void show_window_from_tray(platform::WebviewWindow& window) {
  // Tested again because a hide or the shutdown may have begun on another thread since
  // restore_panel_ui looked.
  if (_shutting_down || _hiding_to_tray) return;
  const Json state = window_state::load_window_state();
  // Waits, so the first apply is done or given up before the re-apply delays start to count.
  run_on_ui_sync(window, [&window, state] {
    if (platform::NativeForm* form = window_state::_get_form(window)) {
      try {
        form->set_show_in_taskbar(true);
      } catch (...) {
      }
    }
    window_state::_apply_state_on_form(window, state);
    if (platform::NativeForm* form = window_state::_get_form(window)) {
      window_state::_bring_to_front(*form);
    }
  });
  _schedule_reapply(window, state, 0.2);
  _schedule_reapply(window, state, 0.55);
}

void _schedule_reapply(platform::WebviewWindow& window, const Json& state, double delay_seconds) {
  if (_shutting_down) return;
  // A normal window needs no second pass; repeating its saved position could undo a move the user
  // made in the meantime.
  if (!values::truth(state.value("maximized", Json(false))) &&
      !values::truth(state.value("fullscreen", Json(false)))) {
    return;
  }
  // Seconds become whole milliseconds: 0.55 gives 550.
  const auto delay = std::chrono::milliseconds(static_cast<long>(delay_seconds * 1000));
  std::lock_guard<std::mutex> lock(shared().timers_lock);
  shared().pending_timers.push_back(OneShotTimer::start(delay, [&window, state] {
    // Cancelling may come too late for a timer that has already fired, so the flags are looked at
    // again here.
    if (_shutting_down || is_panel_hidden()) return;
    // Posted, never run here: the timer's thread does no UI work.
    post_on_ui(window, [&window, state] { window_state::_apply_state_on_form(window, state); });
  }));
}

void cancel_pending_timers() {
  std::lock_guard<std::mutex> lock(shared().timers_lock);
  for (const auto& timer : shared().pending_timers) {
    try {
      timer.cancel();
    } catch (...) {
    }
  }
  // Timers that have fired stay in the list until this point, so pending_timer_count includes
  // them.
  shared().pending_timers.clear();
}

void mark_quitting() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(shared().quit_lock);
    _quitting = true;
    // Taken out under the lock and run after it is released, so quit work may itself call
    // when_quitting without a deadlock. A second mark_quitting finds the list empty and runs
    // nothing twice.
    work.swap(shared().quit_work);
  }
  for (const auto& each : work) run_quietly(each);
  try {
    // Comes after the quit work, because once shutting down is marked that work could no longer
    // reach the UI thread through dispatch.
    mark_shutting_down();
  } catch (...) {
  }
}

bool is_quitting() {
  return _quitting;
}

void when_quitting(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(shared().quit_lock);
    // Tested under the lock that mark_quitting holds while it raises the flag and takes the list;
    // otherwise work could be added just after the list was taken and never run.
    if (!_quitting) {
      shared().quit_work.push_back(std::move(work));
      return;
    }
  }
  run_quietly(work);
}

void mark_shutting_down() {
  // Raised before the timers are cancelled, so that one scheduled in between finds the flag up
  // when it fires.
  _shutting_down = true;
  cancel_pending_timers();
}

bool is_shutting_down() {
  return _shutting_down;
}

namespace detail {

void reset_for_tests() {
  cancel_pending_timers();
  _page_window = nullptr;
  _panel_hidden = false;
  _hiding_to_tray = false;
  _quitting = false;
  _shutting_down = false;
  _tray_icon_failed = false;
  clear_restoring();
  {
    std::lock_guard<std::mutex> lock(shared().quit_lock);
    // Queued quit work is dropped here without being run.
    shared().quit_work.clear();
  }
  std::lock_guard<std::mutex> lock(shared().close_lock);
  shared().closes_to_tray.reset();
}

std::size_t pending_timer_count() {
  std::lock_guard<std::mutex> lock(shared().timers_lock);
  return shared().pending_timers.size();
}

bool restore_in_progress() {
  std::lock_guard<std::mutex> lock(shared().restore_lock);
  return shared().restoring;
}

}  // namespace detail

}  // namespace panel_state
