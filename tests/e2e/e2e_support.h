// Small helpers the real-window suites share: a command's output, waiting for a condition, and
// waiting for a child process to end.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "support/wait_for.h"

namespace e2e {

inline std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Waits for a state with the tests' one generous limit.
inline bool eventually(const std::function<bool()>& done) {
  return test_wait::wait_for(done);
}

// The exit status (128 + n for signal n), or -1 while the process still runs after `limit`.
inline int wait_exit(pid_t pid, std::chrono::seconds limit) {
  int code = -1;
  test_wait::wait_for(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

}  // namespace e2e
