#include "support/run_folders.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace run_folders {

namespace {

// Immortal: the exit paths use it while other threads may still run.
struct Held {
  std::mutex lock;
  std::vector<fs::path> folders;
};
Held& held_folders() {
  static auto* state = new Held();
  return *state;
}

bool process_runs(pid_t pid) {
  if (pid <= 0) return true;  // not a process id: treat as alive, never remove on it
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// The recorded owner, or 0 when the folder holds no readable record.
pid_t recorded_owner(const fs::path& folder) {
  std::ifstream in(folder / OWNER_FILE);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool holds_running_executable(const fs::path& folder) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const auto [end, unused] = std::mismatch(base.begin(), base.end(), exe.begin(), exe.end());
  return end == base.end();
}

}  // namespace

fs::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
}

fs::path user_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return (runtime != nullptr && *runtime != '\0') ? fs::path(runtime) : temp_dir();
}

fs::path make(const fs::path& base, const std::string& prefix) {
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder in " + base.string() + ": " +
                             std::strerror(errno));
  }
  const fs::path folder(pattern);
  {
    std::lock_guard<std::mutex> lock(held_folders().lock);
    held_folders().folders.push_back(folder);
  }
  std::ofstream record(folder / OWNER_FILE);
  record << getpid() << '\n';
  record.close();
  if (!record) {
    run_folders::remove(folder);
    throw std::runtime_error("cannot record the owner in " + folder.string());
  }
  return folder;
}

void remove(const fs::path& folder) {
  {
    std::lock_guard<std::mutex> lock(held_folders().lock);
    auto& folders = held_folders().folders;
    folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void remove_all() {
  std::vector<fs::path> folders;
  {
    std::lock_guard<std::mutex> lock(held_folders().lock);
    folders.swap(held_folders().folders);
  }
  for (const auto& folder : folders) {
    if (holds_running_executable(folder)) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

std::vector<fs::path> sweep_stale(const fs::path& base, const std::vector<std::string>& prefixes) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return removed;
  for (const auto& entry : it) {
    const fs::path folder = entry.path();
    const std::string name = folder.filename().string();
    const bool ours = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
      return name.size() > p.size() && name.compare(0, p.size(), p) == 0;
    });
    if (!ours) continue;
    struct stat info {};
    // lstat: a link named like ours is never followed, and only our own user's folders count.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
      continue;
    }
    const pid_t owner = recorded_owner(folder);
    if (owner == 0 || owner == getpid() || process_runs(owner)) continue;
    std::error_code remove_ec;
    fs::remove_all(folder, remove_ec);
    if (!remove_ec) removed.push_back(folder);
  }
  return removed;
}

namespace detail {

std::vector<fs::path> held() {
  std::lock_guard<std::mutex> lock(held_folders().lock);
  return held_folders().folders;
}

}  // namespace detail

}  // namespace run_folders
