/*
 * Logs why the process is ending, then passes control to the system's own hooks. install() stores
 * the log folder and registers on_terminate, which writes the exception text, then the stack,
 * flushes, runs the per-system hook and aborts. The exception text is available there because an
 * uncaught exception is still the current one when the terminate handler runs.
 */
#include "platform/crash_log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "support/logging.h"
#include "support/path_text.h"

namespace crash_log {

namespace {

namespace fs = std::filesystem;

// Set once at install and never destroyed: the handler runs while the process ends.
const fs::path* g_logs_dir = nullptr;

[[noreturn]] void on_terminate() {
  static std::atomic<bool> entered{false};
  // A second thread (or a failure inside this handler) ends the process without more lines.
  if (!entered.exchange(true)) {
    auto& log = logging::get("crash");
    log.critical("terminate: {}", detail::current_exception_text());
    const auto frames = detail::stack_frames();
    log.critical("stack ({} frames):", frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) log.critical("  #{} {}", i, frames[i]);
    // Flushed before the hook runs, so the lines are out even if the hook fails.
    logging::flush_all();
    if (g_logs_dir != nullptr) detail::after_terminate_logged(*g_logs_dir);
  }
  std::abort();
}

}  // namespace

void install(const fs::path& logs_dir) {
  // Stored before the handler is registered, so on_terminate finds the folder.
  if (g_logs_dir == nullptr) g_logs_dir = new fs::path(logs_dir);
  std::set_terminate(on_terminate);
  detail::install_system_handlers(logs_dir);
}

namespace detail {

std::string current_exception_text() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "no active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string("uncaught exception: ") + e.what();
  } catch (...) {
    return "uncaught exception of an unknown type";
  }
}

void prune_minidumps(const fs::path& logs_dir, std::size_t keep) {
  std::error_code error;
  std::vector<fs::path> dumps;
  // A folder that cannot be opened ends the loop at once instead of throwing.
  for (fs::directory_iterator it(logs_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = path_text(it->path().filename());
    if (name.rfind("crash-", 0) == 0 && it->path().extension() == ".dmp") {
      dumps.push_back(it->path());
    }
  }
  if (dumps.size() <= keep) return;
  std::sort(dumps.begin(), dumps.end());
  // Oldest names come first: with 5 dumps and keep 3, entries 0 and 1 go.
  for (std::size_t i = 0; i + keep < dumps.size(); ++i) fs::remove(dumps[i], error);
}

}  // namespace detail

}  // namespace crash_log
