#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/process_ids.h"

namespace process_ids {

long current() {
  return static_cast<long>(::getpid());
}

bool runs(long pid) {
  if (pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool is_own_real_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat: a link named like the folder is never followed.
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

}  // namespace process_ids
