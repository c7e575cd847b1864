// The panel's entry point: records how this binary was built and started, runs the start-up
// sequence and ends the process with its exit code.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/entry.h"
#include "shell/paths.h"
#include "support/environment.h"
#include "support/logging.h"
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

}  // namespace

int main(int argc, char** argv) {
  paths::set_process_layout(this_process_layout());
  const std::vector<std::string> args = environment::command_line(argc, argv);
  const int code = entry::run(args, entry::default_stages());
  // The single-file build's runtime folder is its own: the next start unpacks a new one.
  if (const auto unpacked = paths::process_layout().unpacked_dir; !unpacked.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(unpacked, ec);
  }
  // Background threads may still run: end without static destructors racing them.
  logging::flush_all();
  std::fflush(nullptr);
  std::_Exit(code);
}
