// The program's own start-up stages, each from the module that owns it.
#include <cstdio>

#include "app/entry.h"
#include "app/webview_app.h"
#include "notify/notify_ipc.h"
#include "update/migration.h"

namespace entry {

// Only fills the table; no stage runs until entry::run calls it. Each field needs a target:
// calling an empty std::function throws std::bad_function_call, which run_entry in main.cpp logs
// and turns into exit code 1.
Stages default_stages() {
  Stages stages;
  stages.cli_check_update = [] { return app_updater::cli_check_update(); };
  stages.try_handle_notify_argv = [](const std::vector<std::string>& args) {
    return notify_ipc::try_handle_notify_argv(args);
  };
  stages.redirect_to_app_install_if_needed = [] {
    return app_updater::redirect_to_app_install_if_needed();
  };
  stages.maybe_auto_migrate_to_appdir = [] { return app_updater::maybe_auto_migrate_to_appdir(); };
  stages.run_panel_window = [] { return webview_app::main(); };
  return stages;
}

}  // namespace entry
