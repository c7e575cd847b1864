// The development panel with its runtime and data folder at a path of the test's choosing:
// e2e_panel_launcher FOLDER. Runs the program's own start-up sequence there.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.h"
#include "shell/paths.h"
#include "support/logging.h"
#include "support/run_folders.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  paths::ProcessLayout layout;
  layout.source_dir = argv[1];
  paths::set_process_layout(layout);
  const int code = entry::run({argv[0]}, entry::default_stages());
  run_folders::remove_all();
  logging::flush_all();
  std::fflush(nullptr);
  std::_Exit(code);
}
