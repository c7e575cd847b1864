/*
 * Keeps the window's size, position and maximised or full-screen flags in a JSON file and puts
 * them back on the native form. Event handlers record changes as they happen, and a snapshot
 * before hiding brings the flags and the normal size up to date. The _restoring flag is up while a
 * saved state is applied, so the moves and resizes this causes are not recorded as the user's own.
 * Loading falls back to defaults on failure, and saving logs its failures.
 */
#include "window/window_state.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/paths.h"
#include "support/json_file.h"
#include "support/logging.h"

namespace window_state {

namespace {

spdlog::logger& log() {
  return logging::get("window_state");
}

// Doubles as the list of known keys: load_window_state copies only these from the file. Never
// freed, so it stays usable while the process ends.
const Json& _DEFAULT() {
  static const Json* defaults =
      new Json{{"width", DEFAULT_WIDTH}, {"height", DEFAULT_HEIGHT}, {"x", nullptr},
               {"y", nullptr},           {"maximized", false},       {"fullscreen", false}};
  return *defaults;
}

std::atomic<bool> _restoring{false};

// Handlers and the snapshot may write at the same time; each write replaces the whole file.
std::mutex& save_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::int64_t size_value(const Json& value, int fallback, int minimum) {
  // Held in 64 bits until the lower bound is applied; a saved width below MIN_WIDTH comes back as
  // MIN_WIDTH.
  const auto number = values::whole_number(values::or_default(value, fallback));
  return std::max<std::int64_t>(number, minimum);
}

bool overlaps_a_monitor(const std::vector<platform::ScreenArea>& monitors, std::int64_t x,
                        std::int64_t y, std::int64_t width, std::int64_t height) {
  if (monitors.empty()) return true;  // unknown: keep the saved position
  return std::any_of(monitors.begin(), monitors.end(), [&](const platform::ScreenArea& m) {
    // Strict comparisons, so touching edges do not count. On a monitor from 0 to 1920, a window at
    // x = 1920 is outside, while one at x = 1919 still overlaps by one column.
    return x < m.x + m.width && m.x < x + width && y < m.y + m.height && m.y < y + height;
  });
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
    // Starting from the defaults gives a partly filled file all its keys, and keys that are not
    // known are left behind.
    Json state = _DEFAULT();
    for (auto& [key, value] : state.items()) {
      if (stored.contains(key)) value = stored[key];
    }
    state["width"] = size_value(state["width"], DEFAULT_WIDTH, MIN_WIDTH);
    state["height"] = size_value(state["height"], DEFAULT_HEIGHT, MIN_HEIGHT);
    return state;
  } catch (...) {
    // Any failure, a number that cannot be read included, gives the whole default state and not a
    // mix.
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
  // Shared by the handlers below, whose captured copies keep it alive after this function returns.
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
      // Copied under the lock and written after it is released, so the other handlers need not
      // wait for the disk.
      whole = binding->copy;
    }
    save_window_state(whole);
  };
  const auto skipped = [binding, in_special_state] {
    std::lock_guard<std::mutex> lock(binding->mutex);
    // Reads the recorded flags and not the form, so sizes are skipped from the moment the
    // maximised event has been recorded.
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
  // Width, height and position are left alone, so the copy still holds the size to return to.
  window.on_maximized([record] { record(Json{{"maximized", true}, {"fullscreen", false}}); });
  window.on_restored([record] {
    // A restored event raised while a state is being applied would otherwise clear the saved
    // maximised or full-screen flag.
    if (_restoring) return;
    record(Json{{"maximized", false}, {"fullscreen", false}});
  });
}

void snapshot_window(platform::WebviewWindow& window) {
  // Starts from the stored state because the position is not read here: x and y stay as the move
  // handler last saved them.
  Json state = load_window_state();
  try {
    const Json live = _winforms_runtime(window);
    // Full-screen is tested first, so a form that reports both is saved as full-screen alone; at
    // most one flag is written as true.
    if (values::truth(live.value("fullscreen", Json(false)))) {
      state["fullscreen"] = true;
      state["maximized"] = false;
    } else if (values::truth(live.value("maximized", Json(false)))) {
      state["maximized"] = true;
      state["fullscreen"] = false;
    } else {
      state["maximized"] = false;
      state["fullscreen"] = false;
      // Zero counts as unknown and leaves the stored size in place.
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
    // A failed lookup looks the same as a missing form, so callers test for null only.
    return nullptr;
  }
}

Json _winforms_runtime(platform::WebviewWindow& window) {
  try {
    platform::NativeForm* form = _get_form(window);
    // Empty when there is no form to ask; the snapshot then reads both flags as false.
    if (form == nullptr) return Json::object();
    const bool maximized = form->window_state() == platform::FormWindowState::Maximized;
    const bool fullscreen = form->fullscreen_flag().value_or(false);
    return Json{{"maximized", maximized}, {"fullscreen", fullscreen}};
  } catch (...) {
    return Json::object();
  }
}

void _apply_state_on_form(platform::WebviewWindow& window, const Json& state) {
  platform::NativeForm* form = _get_form(window);
  if (form == nullptr) return;
  // Raised before the first call on the form, since showing it can already raise events.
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
      host.show_window(handle, platform::kSwMaximize);
    } else {
      form->set_window_state(platform::FormWindowState::Normal);
      // Bounded again here, because the state is an argument and need not have come through
      // load_window_state.
      const auto width = size_value(state.value("width", Json()), DEFAULT_WIDTH, MIN_WIDTH);
      const auto height = size_value(state.value("height", Json()), DEFAULT_HEIGHT, MIN_HEIGHT);
      form->set_size(static_cast<int>(width), static_cast<int>(height));
      const Json x = state.value("x", Json());
      const Json y = state.value("y", Json());
      // Both coordinates are needed. The defaults are null, so on a first start the system chooses
      // the place.
      if (!x.is_null() && !y.is_null()) {
        const auto left = values::whole_number(x);
        const auto top = values::whole_number(y);
        // A monitor that held the window may be gone: then the system places it.
        if (overlaps_a_monitor(host.monitor_areas(), left, top, width, height)) {
          form->set_location(static_cast<int>(left), static_cast<int>(top));
        }
      }
      host.show_window(handle, platform::kSwShow);
    }
  } catch (const std::exception& e) {
    log().warn("apply window state: {}", e.what());
  }
  // Reached after a logged failure too; left up, it would stop the handlers from recording later
  // moves and resizes.
  _restoring = false;
}

void _bring_to_front(platform::NativeForm& form) {
  try {
    const platform::Handle handle = form.handle();
    auto& host = platform::webview_host();
    // Shown first, as a hidden window is no use in the foreground.
    host.show_window(handle, platform::kSwShow);
    host.set_foreground_window(handle);
  } catch (const std::exception& e) {
    log().warn("bring to front: {}", e.what());
  }
}

bool _is_restoring() {
  return _restoring;
}

namespace detail {

void set_restoring(bool restoring) {
  _restoring = restoring;
}

}  // namespace detail

}  // namespace window_state
