// The panel's files are the user's: other local users read neither the settings, the journal,
// the apply script nor a set-aside settings file, and cannot enter the data folder.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/processes.h"
#include "platform/script_runner.h"
#include "platform/testing/recording_processes.h"
#include "server/connection_config.h"
#include "shell/paths.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The usual umask of a desktop session, which leaves new files readable by everyone.
class UsualUmask {
 public:
  UsualUmask() : saved_(::umask(022)) {}
  ~UsualUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

}  // namespace

TEST(UserFiles, DataFolderSettingsJournalAndApplyScriptAreTheOwnersAlone) {
  const UsualUmask umask;
  const paths::ProcessLayout source_run = paths::process_layout();
  const fs::path program = test_env::make_dir("installed");
  paths::ProcessLayout packaged;
  packaged.packaged = true;
  packaged.executable = program / paths::EXE_NAME;
  json_file::write_text_atomic(packaged.executable, "x");
  paths::set_process_layout(packaged);

  // An earlier panel left the folder and its settings open to everyone.
  const fs::path data = test_env::appdata() / "KORVAN-Tavro-Veltrin";
  fs::create_directories(data);
  fs::permissions(data, fs::perms(0755));
  json_file::write_text_atomic(data / "panel_config.json", "{broken", file_io::Access::Shared);
  ASSERT_EQ(mode_of(data / "panel_config.json"), 0644u);

  EXPECT_EQ(paths::get_panel_data_dir(), data);
  EXPECT_EQ(mode_of(data), 0700u) << "tightened on first use";
  ConnectionConfig::load();  // sets the broken file aside and writes the defaults
  EXPECT_EQ(mode_of(data / "panel_config.json"), 0600u);
  int set_aside = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().filename().string().rfind("panel_config.json.bad-", 0) != 0) continue;
    ++set_aside;
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
  }
  EXPECT_EQ(set_aside, 1);

  logging::open_file(data / "logs", "start: test");
  logging::get("mod").info("a line");
  EXPECT_EQ(mode_of(data / "logs" / "panel.log"), 0600u);
  logging::close_file();

  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> recorded(processes);
  platform::ApplyScript script;
  script.sh_name = "_apply_panel_update.sh";
  script.sh = [](const fs::path&) { return std::string("#!/bin/sh\nexit 0\n"); };
  const fs::path written = platform::sh_script_runner().start(data, script);
  EXPECT_EQ(mode_of(written), 0600u);

  // A folder made new is closed to others from the start.
  fs::remove_all(data);
  paths::get_panel_data_dir();
  EXPECT_EQ(mode_of(data), 0700u);
  paths::set_process_layout(source_run);
}
#endif
