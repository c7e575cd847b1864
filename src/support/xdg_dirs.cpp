#include "support/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace xdg_dirs {

namespace fs = std::filesystem;

namespace {

fs::path base_folder(const char* variable, const fs::path& default_below_home) {
  const char* value = std::getenv(variable);
  if (value != nullptr && fs::path(value).is_absolute()) return fs::path(value);
  return home() / default_below_home;
}

}  // namespace

fs::path home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return fs::absolute(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir);
  }
  return fs::current_path();
}

fs::path data_home() {
  return base_folder("XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path config_home() {
  return base_folder("XDG_CONFIG_HOME", ".config");
}

}  // namespace xdg_dirs
