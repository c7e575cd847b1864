#include "support/run_folders.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "support/environment.h"
#include "support/file_io.h"
#include "support/path_text.h"
#include "support/process_ids.h"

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

// The recorded owner, or 0 when the folder holds no readable record.
long recorded_owner(const fs::path& folder) {
  std::ifstream in(folder / OWNER_FILE);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return pid;
}

// True when `path` is `folder` or lies inside it.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path inner = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const auto [end, unused] = std::mismatch(base.begin(), base.end(), inner.begin(), inner.end());
  return end == base.end();
}

bool holds_running_executable(const fs::path& folder) {
  return lies_inside(environment::executable_path(), folder);
}

// Windows cannot remove a folder that is a process's current folder: leave it first.
void leave_if_current(const fs::path& folder) {
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  if (ec || !lies_inside(current, folder)) return;
  fs::current_path(fs::weakly_canonical(folder, ec).parent_path(), ec);
}

}  // namespace

fs::path temp_dir() {
  // Only a path that is absolute on this system: a Windows program started from a POSIX shell
  // (Wine) inherits a TMPDIR such as /tmp, which names no folder there.
  const auto tmp = environment::get("TMPDIR");
  if (tmp && !tmp->empty() && text_path(*tmp).is_absolute()) return text_path(*tmp);
  std::error_code ec;
  const fs::path system_temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : system_temp;
}

fs::path user_runtime_dir() {
  const auto runtime = environment::get("XDG_RUNTIME_DIR");
  return (runtime && !runtime->empty()) ? text_path(*runtime) : temp_dir();
}

fs::path make(const fs::path& base, const std::string& prefix) {
  const fs::path folder = file_io::make_fresh_folder(base, prefix);
  {
    std::lock_guard<std::mutex> lock(held_folders().lock);
    held_folders().folders.push_back(folder);
  }
  std::ofstream record(folder / OWNER_FILE);
  record << process_ids::current() << '\n';
  record.close();
  if (!record) {
    run_folders::remove(folder);
    throw std::runtime_error("cannot record the owner in " + path_text(folder));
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
    leave_if_current(folder);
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
    const std::string name = path_text(folder.filename());
    const bool ours = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
      return name.size() > p.size() && name.compare(0, p.size(), p) == 0;
    });
    if (!ours) continue;
    // A link named like ours is never followed, and only our own user's folders count.
    if (!process_ids::is_own_real_folder(folder)) continue;
    const long owner = recorded_owner(folder);
    if (owner == 0 || owner == process_ids::current() || process_ids::runs(owner)) continue;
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
