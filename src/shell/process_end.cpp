/*
 * Removes this run's folders and flushes the logs explicitly, because std::_Exit skips destructors
 * and atexit handlers.
 */
#include "shell/process_end.h"

#include <cstdio>
#include <cstdlib>

#include "support/logging.h"
#include "support/run_folders.h"

namespace process_end {

void end_now(int code) {
  run_folders::remove_all();
  logging::flush_all();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace process_end
