/*
 * Runs the start-up stages in a fixed order until one settles the run, and returns the process
 * exit code.
 */
#include "app/entry.h"

#include <algorithm>

#include "platform/panel_instance.h"
#include "shell/paths.h"

namespace entry {

int run(const std::vector<std::string>& args, const Stages& stages) {
  // Handled ahead of acquire(), so a running panel does not block the check.
  if (std::find(args.begin(), args.end(), "--check-update") != args.end()) {
    return stages.cli_check_update();
  }

  // Written before the single-instance check: whichever process ends up primary consumes it.
  const bool toast_handled = stages.try_handle_notify_argv(args);

  auto& instance = platform::panel_instance();
  if (!instance.acquire()) {
    if (!toast_handled) instance.tell_second_start(SECOND_INSTANCE_TEXT, paths::DISPLAY_NAME);
    return 0;
  }

  if (paths::is_packaged_build()) {
    // A stage that returns true ends this process with code 0 before a window is made.
    if (stages.redirect_to_app_install_if_needed()) return 0;
    if (stages.maybe_auto_migrate_to_appdir()) return 0;
  }

  return stages.run_panel_window();
}

}  // namespace entry
