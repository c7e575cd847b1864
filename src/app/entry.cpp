#include "app/entry.h"

#include <algorithm>

#include "platform/os.h"
#include "shell/paths.h"
#include "shell/single_instance.h"

namespace entry {

int run(const std::vector<std::string>& args, const Stages& stages) {
  if (std::find(args.begin(), args.end(), "--check-update") != args.end()) {
    return stages.cli_check_update();
  }

  // Written before the single-instance check: whichever process ends up primary consumes it.
  const bool toast_handled = stages.try_handle_notify_argv(args);

  if (!single_instance::acquire_single_instance()) {
    if (!toast_handled && platform::os().is_windows()) {
      try {
        platform::os().message_box(SECOND_INSTANCE_TEXT, paths::DISPLAY_NAME,
                                   platform::kMbOk | platform::kMbIconInformation);
      } catch (...) {
        // The box is a courtesy; the second instance ends quietly either way.
      }
    }
    return 0;
  }

  if (paths::is_packaged_build()) {
    if (stages.redirect_to_app_install_if_needed()) return 0;
    if (stages.maybe_auto_migrate_to_appdir()) return 0;
  }

  return stages.run_panel_window();
}

}  // namespace entry
