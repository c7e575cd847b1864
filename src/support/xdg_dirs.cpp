/*
 * Builds base folders from an environment variable or, failing that, a default below the home
 * folder, with nothing cached here between calls.
 */
#include "support/xdg_dirs.h"

#include "support/environment.h"
#include "support/path_text.h"

namespace xdg_dirs {

namespace fs = std::filesystem;

namespace {

fs::path base_folder(const char* variable, const fs::path& default_below_home) {
  const auto value = environment::get(variable);
  // A variable that is unset or relative falls through to the default.
  if (value && text_path(*value).is_absolute()) return text_path(*value);
  return home() / default_below_home;
}

}  // namespace

fs::path home() {
  return environment::home_dir();
}

fs::path data_home() {
  return base_folder("XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path config_home() {
  return base_folder("XDG_CONFIG_HOME", ".config");
}

}  // namespace xdg_dirs
