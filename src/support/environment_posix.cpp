/*
 * Reads and sets environment variables through the C library, and finds the home folder, the
 * executable and the arguments, passing text on without conversion.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "support/environment.h"

namespace environment {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, since a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

void set(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; a relative one is resolved against the current folder.
  if (home != nullptr && *home != '\0') return std::filesystem::absolute(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::filesystem::current_path();
}

std::filesystem::path executable_path() {
  std::error_code ec;
  // With the error code, an unreadable link yields an empty path instead of an exception.
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace environment
