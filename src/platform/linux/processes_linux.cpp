// Linux: posix_spawn with an argument vector; no shell is ever involved.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/processes.h"

// Starts programs in two ways over one spawn() helper. start_detached() gives the child its own
// session and no output, and leaves the waiting to a background thread. run() stays attached: it
// collects the output through a pipe until end of file or the time limit, then reaps the child and
// works out an exit code.
extern char** environ;

namespace platform {

namespace {

// The pointers borrow the strings of argv, which must outlive the result and stay unchanged. The
// closing null marks the end of the vector for exec.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int output_fd,
            bool new_session) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child inherits the calling thread's signal mask, even across exec. The empty mask keeps
  // signals blocked here from staying blocked there.
  short flags = POSIX_SPAWN_SETSIGMASK;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0) {
    // The dup2 copies lose the close-on-exec flag, so they survive exec while the original pipe
    // descriptor closes.
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The change of folder happens in the child before exec, so a relative program path containing a
  // slash is resolved from working_dir.
  if (options.working_dir) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  }
  auto args = c_argv(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number, hence rc and not errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

class LinuxProcesses final : public Processes {
 public:
  void start_detached(const std::vector<std::string>& argv,
                      const ProcessOptions& options) override {
    const pid_t pid = spawn(argv, options, -1, true);
    // Reap it in the background so it never lingers as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }

  ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                    const ProcessOptions& options) override {
    int pipe_fds[2];
    // Close-on-exec keeps other children started meanwhile from inheriting the write end, which
    // would hold back end of file.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("cannot start ") + argv.at(0) + ": " +
                               std::strerror(errno));
    }
    pid_t pid = 0;
    try {
      pid = spawn(argv, options, pipe_fds[1], false);
    } catch (...) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      throw;
    }
    // The parent's own write end must go too, or read would never report end of file.
    close(pipe_fds[1]);
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so 0.4 ms left becomes 0 and counts as expired.
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      pollfd pfd{pipe_fds[0], POLLIN, 0};
      const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      // Back to the top, where the deadline test decides whether this was the time-out.
      if (ready == 0) continue;
      const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    if (result.timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timed_out) {
      // A child ended by a signal gets 128 plus its number, so SIGTERM (15) gives 143. After a
      // time-out exit_code is left as it was, and output holds what arrived before.
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result;
  }
};

}  // namespace

template <>
Processes& make_default<Processes>() {
  static LinuxProcesses* instance = new LinuxProcesses();
  return *instance;
}

}  // namespace platform
