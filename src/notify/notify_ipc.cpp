#include "notify/notify_ipc.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/folder_watch.h"
#include "platform/os.h"
#include "platform/webview_host.h"
#include "shell/paths.h"
#include "support/file_io.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/process_ids.h"
#include "support/text.h"
#include "support/values.h"
#include "window/panel_state.h"

namespace notify_ipc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUriPrefix = "korvan-tavro-veltrin:";

spdlog::logger& log() {
  return logging::get("notify_ipc");
}

fs::path compute_action_file() {
  return paths::get_user_appdata_dir() / "notify_action.txt";
}

// Module state outlives every detached poll thread.
struct Pending {
  std::mutex _lock;
  std::string _pending_for_js;
};
Pending& pending() {
  static auto* state = new Pending();
  return *state;
}

// Runs between reading an action and removing what was read; tests put a click there.
std::function<void()>& after_reading() {
  static auto* hook = new std::function<void()>();
  return *hook;
}

std::string without_outer_quotes(std::string text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

}  // namespace

fs::path action_file() {
  static auto* fixed = new paths::FixedPath(compute_action_file);
  return fixed->get();
}

bool try_handle_notify_argv(const std::vector<std::string>& args) {
  if (args.size() < 2) return false;
  const std::string first = without_outer_quotes(values::trimmed(args[1]));
  const auto at = text_util::ascii_lower(first).find(kUriPrefix);
  if (at == std::string::npos) return false;
  std::string action = values::trimmed(first.substr(at + kUriPrefix.size()));
  action = action.substr(0, action.find('/'));
  action = action.substr(0, action.find('?'));
  if (action.empty()) action = "signals";
  try {
    // The click gave this process the foreground right; the panel that reads the action needs it.
    platform::os().allow_any_foreground();
    send_notify_action(action);
  } catch (const std::exception& e) {
    // Without the file the click is lost; this process goes on like any other start.
    log().warn("toast action not handed over: {}", e.what());
    return false;
  }
  return true;
}

void send_notify_action(const std::string& action) {
  const std::string clean = values::trimmed(action);
  if (clean.empty()) return;
  const fs::path file = action_file();
  fs::create_directories(file.parent_path());
  json_file::write_text_atomic(file, clean);
}

std::string pop_notify_action() {
  const fs::path file = action_file();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return "";
  // The file is taken under a name of this process's own before it is read: a click written
  // meanwhile lands in a new action file for the next look instead of being removed unread.
  const fs::path taken =
      text_path(path_text(file) + ".taken-" + std::to_string(process_ids::current()));
  fs::remove_all(taken, ec);
  try {
    file_io::replace(file, taken);
  } catch (const file_io::Error& e) {
    log().warn("toast action not taken: {}", e.what());
    return "";
  }
  std::string action;
  try {
    action = values::trimmed(json_file::read_text(taken));
    // Bytes that are not UTF-8 text are no action: serialising them is the check.
    (void)Json(action).dump();
  } catch (const std::exception&) {
    action.clear();
  }
  if (const auto& hook = after_reading()) hook();
  fs::remove_all(taken, ec);
  return action;
}

namespace detail {

void set_after_reading(std::function<void()> hook) {
  after_reading() = std::move(hook);
}

}  // namespace detail

void queue_notify_action(const std::string& action) {
  const std::string clean = values::trimmed(action);
  if (clean.empty()) return;
  std::lock_guard<std::mutex> lock(pending()._lock);
  pending()._pending_for_js = clean;
}

std::string pop_pending_for_js() {
  std::lock_guard<std::mutex> lock(pending()._lock);
  std::string taken = std::move(pending()._pending_for_js);
  pending()._pending_for_js.clear();
  return taken;
}

void handle_toast_action(const std::string& action, const PanelHooks& panel) {
  if (action.empty() || panel.is_quitting()) return;
  queue_notify_action(action);
  try {
    panel.restore_panel_ui();
  } catch (...) {
    try {
      panel.show_window();
    } catch (...) {
    }
  }
}

namespace {

void say_looking_on_a_timer(const std::exception& reason) {
  log().warn("toast actions looked for every {} ms: {}", POLL_INTERVAL.count(), reason.what());
}

// The watch on the action file's folder, or none (the loop then looks on a timer).
std::shared_ptr<platform::FolderChanges> watch_action_folder() {
  try {
    const fs::path folder = action_file().parent_path();
    fs::create_directories(folder);
    return platform::folder_watch().watch(folder);
  } catch (const std::exception& e) {
    say_looking_on_a_timer(e);
    return nullptr;
  }
}

}  // namespace

void poll_notify_actions(const PanelHooks& panel) {
  auto look = [&] {
    const std::string action = pop_notify_action();
    if (!action.empty()) handle_toast_action(action, panel);
  };
  look();
  // Watched from before the next look, so a click written between a look and a wait wakes it.
  std::shared_ptr<platform::FolderChanges> changes = watch_action_folder();
  // The wake may come after the loop has ended: it keeps the watch alive until then.
  if (changes && panel.when_quitting) panel.when_quitting([changes] { changes->wake(); });
  while (!panel.is_quitting()) {
    look();
    if (!changes) {
      std::this_thread::sleep_for(POLL_INTERVAL);
      continue;
    }
    try {
      changes->wait(panel.quit_check_interval);
    } catch (const std::exception& e) {
      say_looking_on_a_timer(e);
      changes.reset();
    }
  }
}

void poll_notify_actions(platform::WebviewWindow& window) {
  PanelHooks hooks;
  hooks.is_quitting = panel_state::is_quitting;
  hooks.restore_panel_ui = [&window] { panel_state::restore_panel_ui(window); };
  hooks.show_window = [&window] { window.show(); };
  hooks.when_quitting = panel_state::when_quitting;
  poll_notify_actions(hooks);
}

}  // namespace notify_ipc
