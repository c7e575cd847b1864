// Starting other programs: detached, or waited for with a time limit. Never through a shell:
// the program and its arguments are passed as a vector.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/service.h"

namespace platform {

// Windows process creation flags, recorded by the simulated Windows services.
constexpr std::uint32_t kCreateNoWindow = 0x08000000;
constexpr std::uint32_t kDetachedProcess = 0x00000008;
constexpr std::uint32_t kCreateNewProcessGroup = 0x00000200;

struct ProcessOptions {
  std::uint32_t creation_flags = 0;
  bool close_fds = true;
  std::optional<std::filesystem::path> working_dir;
};

struct ProcessResult {
  int exit_code = -1;
  bool timed_out = false;
  std::string output;  // standard output and standard error together
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts the program and does not wait. Throws with a clear text when it cannot be started.
  virtual void start_detached(const std::vector<std::string>& argv,
                              const ProcessOptions& options) = 0;
  // Runs the program and waits up to `limit`; a program still running then is killed and the
  // result says timed_out. Throws when it cannot be started.
  virtual ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                            const ProcessOptions& options) = 0;
};

template <>
Processes& make_default<Processes>();

inline Processes& processes() { return get<Processes>(); }

}  // namespace platform
