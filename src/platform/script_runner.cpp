// The two ways of starting an apply script. Built for both systems, so that each suite can run
// the other system's way on the recording processes.
#include "platform/script_runner.h"

#include "platform/processes.h"
#include "support/json_file.h"
#include "support/path_text.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

class CmdScriptRunner final : public ScriptRunner {
 public:
  fs::path start(const fs::path& folder, const ApplyScript& script) override {
    const fs::path file = folder / script.batch_name;
    json_file::write_text_atomic(file, script.batch(file));
    ProcessOptions options;
    options.creation_flags = 0;
    options.close_fds = true;
    processes().start_detached({"cmd", "/c", path_text(file)}, options);
    return file;
  }
};

class ShScriptRunner final : public ScriptRunner {
 public:
  fs::path start(const fs::path& folder, const ApplyScript& script) override {
    const fs::path file = folder / script.sh_name;
    json_file::write_text_atomic(file, script.sh(file));
    ProcessOptions options;
    options.close_fds = true;
    processes().start_detached({"/bin/sh", path_text(file)}, options);
    return file;
  }
};

}  // namespace

ScriptRunner& cmd_script_runner() {
  static auto* instance = new CmdScriptRunner();
  return *instance;
}

ScriptRunner& sh_script_runner() {
  static auto* instance = new ShScriptRunner();
  return *instance;
}

}  // namespace platform
