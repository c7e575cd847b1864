// The start-up sequence: decides the mode of the process, refuses a second instance and hands
// over to the panel window host. Each stage comes from the module that owns it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace entry {

inline constexpr const char* SECOND_INSTANCE_TEXT =
    "Панель уже запущена.\nПроверь системный трей (иконка справа внизу у часов).";

struct Stages {
  std::function<int()> cli_check_update;
  std::function<bool(const std::vector<std::string>& args)> try_handle_notify_argv;
  std::function<bool()> redirect_to_app_install_if_needed;
  std::function<bool()> maybe_auto_migrate_to_appdir;
  std::function<int()> run_panel_window;  // returns when the window is destroyed
};

// The program's own stages.
Stages default_stages();

// Runs the sequence over the process arguments (the program path first) and returns the
// process exit code.
int run(const std::vector<std::string>& args, const Stages& stages);

}  // namespace entry
