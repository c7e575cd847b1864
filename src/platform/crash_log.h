// Crashes written down: an uncaught exception or std::terminate logs its text and the stack (as
// far as the system gives one) before the process ends; on Windows an unhandled exception does
// the same, and both leave a minidump in the log folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace crash_log {

// Minidumps (crash-<time>-<process id>.dmp) kept in the log folder; older ones are deleted.
inline constexpr std::size_t MINIDUMPS_KEPT = 3;

// From now on, for the rest of the process. `logs_dir` receives the minidumps (Windows).
void install(const std::filesystem::path& logs_dir);

namespace detail {

// The text of the exception that is being handled, or "no active exception".
std::string current_exception_text();
// Deletes all but the `keep` newest minidumps of `logs_dir` (their names sort by time).
void prune_minidumps(const std::filesystem::path& logs_dir, std::size_t keep);

// Per system: the calling thread's stack, innermost call first, one frame per line.
std::vector<std::string> stack_frames();
// Per system: what else the system's own handlers do (Windows: the unhandled-exception filter).
void install_system_handlers(const std::filesystem::path& logs_dir);
// Per system, after the terminate lines are logged and flushed (Windows: the minidump).
void after_terminate_logged(const std::filesystem::path& logs_dir);

}  // namespace detail

}  // namespace crash_log
