// Starting an apply script: a script that outlives the panel, installs an update and starts the
// panel again. Windows runs batch files through "cmd /c"; Linux runs POSIX sh scripts as
// "/bin/sh <script>", never through a shell string.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/service.h"

namespace platform {

// One script in both languages; a text is made, from the script's own path, only when chosen.
struct ApplyScript {
  std::string batch_name;
  std::function<std::string(const std::filesystem::path& script)> batch;
  std::string sh_name;
  std::function<std::string(const std::filesystem::path& script)> sh;
};

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  // Writes this system's script of the two into `folder`, whole and atomically, and starts it
  // detached, inheriting no handles; returns the script's path. Throws with the system's text.
  virtual std::filesystem::path start(const std::filesystem::path& folder,
                                      const ApplyScript& script) = 0;
};

template <>
ScriptRunner& make_default<ScriptRunner>();

inline ScriptRunner& script_runner() {
  return get<ScriptRunner>();
}

// The two ways, written on the processes facility (so either runs on the recording processes):
// Windows' batch files through cmd, Linux's sh scripts through /bin/sh.
ScriptRunner& cmd_script_runner();
ScriptRunner& sh_script_runner();

}  // namespace platform
