#include "window/window_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/paths.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/timer.h"
#include "window/panel_state.h"
#include "window/tray_service.h"

namespace window_state {

namespace {

spdlog::logger& log() {
  return logging::get("window_state");
}

const Json& _DEFAULT() {
  static const Json* defaults =
      new Json{{"width", 1100}, {"height", 720},      {"x", nullptr},
               {"y", nullptr},  {"maximized", false}, {"fullscreen", false}};
  return *defaults;
}

std::atomic<bool> _shutting_down{false};
std::atomic<bool> _restoring{false};

// Immortal: timer threads may still touch it while the process ends.
struct PendingTimers {
  std::mutex mutex;
  std::vector<OneShotTimer> timers;
};
PendingTimers& _pending_timers() {
  static auto* timers = new PendingTimers();
  return *timers;
}

// Handlers and the snapshot may write at the same time; each write replaces the whole file.
std::mutex& save_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

constexpr std::chrono::milliseconds kPostDelay{50};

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

void start_post_timer(Work work) {
  OneShotTimer::start(kPostDelay, [work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      log().warn("post_on_ui: {}", e.what());
    } catch (...) {
      log().warn("post_on_ui: unknown failure");
    }
  });
}

std::int64_t size_value(const Json& value, int fallback, int minimum) {
  const auto number = values::whole_number(values::or_default(value, fallback));
  return std::max<std::int64_t>(number, minimum);
}

bool overlaps_a_monitor(const std::vector<platform::ScreenArea>& monitors, std::int64_t x,
                        std::int64_t y, std::int64_t width, std::int64_t height) {
  if (monitors.empty()) return true;  // unknown: keep the saved position
  return std::any_of(monitors.begin(), monitors.end(), [&](const platform::ScreenArea& m) {
    return x < m.x + m.width && m.x < x + width && y < m.y + m.height && m.y < y + height;
  });
}

void dispatch(platform::WebviewWindow& window, const Work& work, bool wait) {
  if (_shutting_down) return;
  platform::NativeForm* form = _get_form(window);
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

}  // namespace

std::filesystem::path state_path() {
  return paths::get_panel_data_dir() / "window_state.json";
}

Json load_window_state() {
  try {
    // Locating the file creates the data folder, which can fail too: then there is no file.
    const auto path = state_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return _DEFAULT();
    const Json stored = json_file::read(path);
    if (!stored.is_object()) return _DEFAULT();
    Json state = _DEFAULT();
    for (auto& [key, value] : state.items()) {
      if (stored.contains(key)) value = stored[key];
    }
    state["width"] = size_value(state["width"], 1100, MIN_WIDTH);
    state["height"] = size_value(state["height"], 720, MIN_HEIGHT);
    return state;
  } catch (...) {
    return _DEFAULT();
  }
}

void save_window_state(const Json& state) {
  try {
    std::lock_guard<std::mutex> lock(save_mutex());
    const auto path = state_path();
    std::filesystem::create_directories(path.parent_path());
    json_file::write(path, state);
  } catch (const std::exception& e) {
    log().warn("save window state: {}", e.what());
  }
}

void bind_window_state(platform::WebviewWindow& window) {
  struct Binding {
    std::mutex mutex;
    Json copy;
  };
  auto binding = std::make_shared<Binding>();
  binding->copy = load_window_state();

  // Sizes and positions are not recorded while maximised or full-screen, so the copy keeps the
  // last normal geometry.
  const auto in_special_state = [](const Json& copy) {
    return values::truth(copy["maximized"]) || values::truth(copy["fullscreen"]);
  };
  const auto record = [binding](const Json& changes) {
    Json whole;
    {
      std::lock_guard<std::mutex> lock(binding->mutex);
      for (const auto& [key, value] : changes.items()) binding->copy[key] = value;
      whole = binding->copy;
    }
    save_window_state(whole);
  };
  const auto skipped = [binding, in_special_state] {
    std::lock_guard<std::mutex> lock(binding->mutex);
    return _restoring.load() || in_special_state(binding->copy);
  };

  window.on_resized([record, skipped](int width, int height) {
    if (skipped()) return;
    record(Json{{"width", width}, {"height", height}});
  });
  window.on_moved([record, skipped](int x, int y) {
    if (skipped()) return;
    record(Json{{"x", x}, {"y", y}});
  });
  window.on_maximized([record] { record(Json{{"maximized", true}, {"fullscreen", false}}); });
  window.on_restored([record] {
    if (_restoring) return;
    record(Json{{"maximized", false}, {"fullscreen", false}});
  });
}

void snapshot_window(platform::WebviewWindow& window) {
  Json state = load_window_state();
  try {
    const Json live = _winforms_runtime(window);
    if (values::truth(live.value("fullscreen", Json(false)))) {
      state["fullscreen"] = true;
      state["maximized"] = false;
    } else if (values::truth(live.value("maximized", Json(false)))) {
      state["maximized"] = true;
      state["fullscreen"] = false;
    } else {
      state["maximized"] = false;
      state["fullscreen"] = false;
      if (const int width = window.width(); width != 0) state["width"] = width;
      if (const int height = window.height(); height != 0) state["height"] = height;
    }
    save_window_state(state);
  } catch (const std::exception& e) {
    log().warn("snapshot window: {}", e.what());
  }
}

platform::NativeForm* _get_form(platform::WebviewWindow& window) {
  try {
    return window.form();
  } catch (...) {
    return nullptr;
  }
}

Json _winforms_runtime(platform::WebviewWindow& window) {
  try {
    platform::NativeForm* form = _get_form(window);
    if (form == nullptr) return Json::object();
    const bool maximized = form->window_state() == platform::FormWindowState::Maximized;
    const bool fullscreen = form->fullscreen_flag().value_or(false);
    return Json{{"maximized", maximized}, {"fullscreen", fullscreen}};
  } catch (...) {
    return Json::object();
  }
}

void _run_on_ui(platform::WebviewWindow& window, Work work) {
  dispatch(window, work, false);
}

void defer_on_ui(platform::WebviewWindow& window, Work work) {
  _run_on_ui(window, std::move(work));
}

void run_on_ui_sync(platform::WebviewWindow& window, Work work) {
  dispatch(window, work, true);
}

void post_on_ui(platform::WebviewWindow& window, Work work) {
  if (_shutting_down) return;
  platform::NativeForm* form = _get_form(window);
  if (form == nullptr) {
    start_post_timer(std::move(work));
    return;
  }
  try {
    form->begin_invoke(work);
  } catch (const std::exception& e) {
    log().warn("post_on_ui: {}", e.what());
    start_post_timer(std::move(work));
  }
}

void mark_shutting_down() {
  _shutting_down = true;
  cancel_pending_timers();
}

void cancel_pending_timers() {
  auto& pending = _pending_timers();
  std::lock_guard<std::mutex> lock(pending.mutex);
  for (const auto& timer : pending.timers) {
    try {
      timer.cancel();
    } catch (...) {
    }
  }
  pending.timers.clear();
}

bool is_shutting_down() {
  return _shutting_down;
}

void hide_window_to_tray_form(platform::WebviewWindow& window) {
  platform::NativeForm* form = _get_form(window);
  if (form != nullptr) {
    try {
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
    if (platform::NativeForm* form = _get_form(window)) form->minimize();
  } catch (const std::exception& e) {
    log().warn("minimize: {}", e.what());
  }
}

void show_window_from_tray(platform::WebviewWindow& window) {
  if (_shutting_down) return;
  try {
    if (tray_service::is_hiding_to_tray()) return;
  } catch (...) {
  }
  const Json state = load_window_state();
  run_on_ui_sync(window, [&window, state] {
    if (platform::NativeForm* form = _get_form(window)) {
      try {
        form->set_show_in_taskbar(true);
      } catch (...) {
      }
    }
    _apply_state_on_form(window, state);
    if (platform::NativeForm* form = _get_form(window)) _bring_to_front(*form);
  });
  _schedule_reapply(window, state, 0.2);
  _schedule_reapply(window, state, 0.55);
}

void present_window(platform::WebviewWindow& window) {
  show_window_from_tray(window);
}

void restore_window(platform::WebviewWindow& window) {
  show_window_from_tray(window);
}

void _apply_state_on_form(platform::WebviewWindow& window, const Json& state) {
  platform::NativeForm* form = _get_form(window);
  if (form == nullptr) return;
  _restoring = true;
  try {
    form->show();
    form->activate();
    const platform::Handle handle = form->handle();
    auto& host = platform::webview_host();
    if (values::truth(state.value("fullscreen", Json(false)))) {
      // A re-apply must never toggle full-screen off again.
      if (!form->fullscreen_flag().value_or(false)) {
        try {
          window.toggle_fullscreen();
        } catch (...) {
        }
      }
    } else if (values::truth(state.value("maximized", Json(false)))) {
      form->set_window_state(platform::FormWindowState::Maximized);
      host.show_window(handle, SW_MAXIMIZE);
    } else {
      form->set_window_state(platform::FormWindowState::Normal);
      const auto width = size_value(state.value("width", Json()), 1100, MIN_WIDTH);
      const auto height = size_value(state.value("height", Json()), 720, MIN_HEIGHT);
      form->set_size(static_cast<int>(width), static_cast<int>(height));
      const Json x = state.value("x", Json());
      const Json y = state.value("y", Json());
      if (!x.is_null() && !y.is_null()) {
        const auto left = values::whole_number(x);
        const auto top = values::whole_number(y);
        // A monitor that held the window may be gone: then the system places it.
        if (overlaps_a_monitor(host.monitor_areas(), left, top, width, height)) {
          form->set_location(static_cast<int>(left), static_cast<int>(top));
        }
      }
      host.show_window(handle, SW_SHOW);
    }
  } catch (const std::exception& e) {
    log().warn("apply window state: {}", e.what());
  }
  _restoring = false;
}

void _bring_to_front(platform::NativeForm& form) {
  try {
    const platform::Handle handle = form.handle();
    auto& host = platform::webview_host();
    host.show_window(handle, SW_SHOW);
    host.set_foreground_window(handle);
  } catch (const std::exception& e) {
    log().warn("bring to front: {}", e.what());
  }
}

void _schedule_reapply(platform::WebviewWindow& window, const Json& state, double delay_seconds) {
  if (_shutting_down) return;
  if (!values::truth(state.value("maximized", Json(false))) &&
      !values::truth(state.value("fullscreen", Json(false)))) {
    return;
  }
  const auto delay = std::chrono::milliseconds(static_cast<long>(delay_seconds * 1000));
  auto& pending = _pending_timers();
  std::lock_guard<std::mutex> lock(pending.mutex);
  pending.timers.push_back(OneShotTimer::start(delay, [&window, state] {
    if (_shutting_down) return;
    if (panel_state::is_panel_hidden()) return;
    _run_on_ui(window, [&window, state] { _apply_state_on_form(window, state); });
  }));
}

bool _is_restoring() {
  return _restoring;
}

namespace detail {

void reset_for_tests() {
  cancel_pending_timers();
  _shutting_down = false;
  _restoring = false;
}

void set_restoring(bool restoring) {
  _restoring = restoring;
}

std::size_t pending_timer_count() {
  auto& pending = _pending_timers();
  std::lock_guard<std::mutex> lock(pending.mutex);
  return pending.timers.size();
}

}  // namespace detail

}  // namespace window_state
