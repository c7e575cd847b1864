#include "window/panel_state.h"

#include <atomic>

namespace panel_state {

namespace {
std::atomic<bool> _panel_hidden{false};
}  // namespace

void set_panel_hidden(bool hidden) {
  _panel_hidden.store(hidden);
}

bool is_panel_hidden() {
  return _panel_hidden.load();
}

bool should_show_windows_toast(bool app_foreground, bool force) {
  if (force) return true;
  if (is_panel_hidden()) return true;
  return !app_foreground;
}

}  // namespace panel_state
