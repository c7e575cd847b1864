// This process's id, whether another process still runs, and whether a folder is a real folder
// of the current user (no link). POSIX | Win32.
#pragma once

#include <filesystem>

namespace process_ids {

long current();

// True while the process runs, and whenever that cannot be told (a non-positive id, no right
// to ask): callers only ever act on a process that is surely gone.
bool runs(long pid);

// A folder itself, not a link to one, owned by the current user.
bool is_own_real_folder(const std::filesystem::path& folder);

}  // namespace process_ids
