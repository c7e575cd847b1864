// The program's own start-up stages, each from the module that owns it.
#include <cstdio>

#include "shell/entry.h"
#include "shell/webview_app.h"

namespace entry {

Stages default_stages() {
  Stages stages;
  stages.cli_check_update = [] {
    std::fprintf(stderr, "--check-update: the update check is not part of this build yet\n");
    return 1;
  };
  stages.try_handle_notify_argv = [](const std::vector<std::string>&) { return false; };
  stages.redirect_to_app_install_if_needed = [] { return false; };
  stages.maybe_auto_migrate_to_appdir = [] { return false; };
  stages.run_panel_window = [] { return webview_app::main(); };
  return stages;
}

}  // namespace entry
