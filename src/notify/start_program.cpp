/*
 * Chooses the program by falling through in order: the installed executable, the running
 * executable, then the absolute source folder.
 */
#include "notify/start_program.h"

#include "shell/paths.h"
#include "support/environment.h"

namespace start_program {

std::filesystem::path path() {
  if (auto exe = paths::get_installed_exe_path()) return *exe;
  if (auto self = environment::executable_path(); !self.empty()) return self;
  return std::filesystem::absolute(paths::process_layout().source_dir);
}

}  // namespace start_program
