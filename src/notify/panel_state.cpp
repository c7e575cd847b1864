/*
 * Holds one process-wide flag, false at start, in an atomic so threads can share it without a
 * lock.
 */
#include "notify/panel_state.h"

#include <atomic>

namespace panel_state {

namespace {
std::atomic<bool> _panel_hidden{false};
}  // namespace

void set_panel_hidden(bool hidden) { _panel_hidden.store(hidden); }

bool is_panel_hidden() { return _panel_hidden.load(); }

}  // namespace panel_state
