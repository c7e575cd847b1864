// The panel's entry point: records how this binary was built and started, runs the start-up
// sequence and ends the process with its exit code.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/crash_log.h"
#include "shell/data_folder_move.h"
#include "shell/paths.h"
#include "shell/process_end.h"
#include "shell/run_facts.h"
#include "support/environment.h"
#include "support/logging.h"
#include "support/run_folders.h"
#include "update/onefile_payload.h"

namespace {

paths::ProcessLayout this_process_layout() {
  paths::ProcessLayout layout;
#ifdef KORVAN_DEVELOPMENT_BUILD
  layout.packaged = false;
  layout.source_dir = KORVAN_SOURCE_DIR;
#else
  layout.packaged = true;
  layout.executable = environment::executable_path();
  // A single-file build carries the page and the assets: unpack them afresh at every start.
  try {
    if (auto unpacked = onefile_payload::unpack_to_fresh_folder(layout.executable)) {
      layout.unpacked_dir = *unpacked;
    }
  } catch (const std::exception& e) {
    logging::get("entry").error("{}", e.what());
  }
#endif
  return layout;
}

// Folders of earlier runs that ended without removing them (SIGKILL, a crash).
void remove_stale_run_folders() {
  const auto temp = run_folders::temp_dir();
  run_folders::sweep_stale(temp, {run_folders::TRAY_PREFIX, run_folders::PANEL_PREFIX});
  if (const auto runtime = run_folders::user_runtime_dir(); runtime != temp) {
    run_folders::sweep_stale(runtime, {run_folders::TRAY_PREFIX});
  }
}

// The log file in the data folder, opened with this run's start record, and the crash handlers
// that write into it.
void open_journal() {
  try {
    const std::filesystem::path logs = run_facts::logs_dir();
    crash_log::install(logs);
    logging::open_file(logs, run_facts::start_record(run_facts::collect()));
  } catch (const std::exception& e) {
    logging::get("entry").warn("log file: {}", e.what());
  }
}

int run_entry(const std::vector<std::string>& args) {
  try {
    return entry::run(args, entry::default_stages());
  } catch (const std::exception& e) {
    logging::get("entry").error("{}", e.what());
  } catch (...) {
    logging::get("entry").error("start-up failed");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  remove_stale_run_folders();
  // Before anything reads the per-user folder; the layout is taken afterwards, so a program that
  // ran from inside the moved folder finds itself at its new place.
  data_folder_move::move_legacy_data_dir(environment::executable_path());
  paths::set_process_layout(this_process_layout());
  open_journal();
  const std::vector<std::string> args = environment::command_line(argc, argv);
  const int code = run_entry(args);
  process_end::end_now(code);
}
