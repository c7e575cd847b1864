#include "notify/start_program.h"

#include "shell/paths.h"

namespace start_program {

std::filesystem::path path() {
  if (auto exe = paths::get_installed_exe_path()) return *exe;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self;
  return std::filesystem::absolute(paths::process_layout().source_dir);
}

}  // namespace start_program
