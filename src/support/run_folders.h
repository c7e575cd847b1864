// Temporary folders that belong to one run of the program: each records its owner's process id,
// the process removes its own before it ends, and a later start removes those whose owner died
// without doing so (SIGKILL, a crash).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace run_folders {

namespace fs = std::filesystem;

inline constexpr const char* TRAY_PREFIX = "korvan-tray-";
inline constexpr const char* PANEL_PREFIX = "korvan-panel-";
// The owner's process id, in decimal, inside each folder.
inline constexpr const char* OWNER_FILE = "owner.pid";

// $TMPDIR where set to an absolute path, else the system's temporary folder (/tmp; %TEMP% on
// Windows).
fs::path temp_dir();
// $XDG_RUNTIME_DIR where set (private to the user, cleared at logout), else temp_dir().
fs::path user_runtime_dir();

// Makes <base>/<prefix>XXXXXX (private to the user), records this process as its owner and
// keeps it for remove_all(). Throws std::runtime_error with a clear text on failure.
fs::path make(const fs::path& base, const std::string& prefix);

// Removes one folder made by make() and forgets it. Never throws.
void remove(const fs::path& folder);

// Removes every folder this process made and still holds, except one that holds the running
// executable; a process whose current folder lies in one moves to its parent first. Any thread;
// never throws. Called on every way out of the process that runs code.
void remove_all();

// Removes the folders in `base` named <prefix>... for one of `prefixes` that belong to the
// current user and whose recorded owner process no longer runs; returns them. A folder without
// a readable record is left alone: it may be one a start is making right now.
std::vector<fs::path> sweep_stale(const fs::path& base, const std::vector<std::string>& prefixes);

namespace detail {
// The folders this process holds now, for tests.
std::vector<fs::path> held();
}  // namespace detail

}  // namespace run_folders
