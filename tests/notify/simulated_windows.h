// Simulated Windows for the desktop-integration tests: the system says Windows, the hive, MCI,
// toasts and processes are the recording doubles, and the Windows ways of the desktop behaviours
// (written on those doubles) stand in for the Linux ones, all for the life of the object.
#pragma once

#include <filesystem>
#include <string>

#include "platform/app_identity.h"
#include "platform/login_start.h"
#include "platform/sound.h"
#include "platform/testing/memory_registry.h"
#include "platform/testing/recording_mci.h"
#include "platform/testing/recording_processes.h"
#include "platform/testing/recording_toasts.h"
#include "platform/testing/simulated_os.h"
#include "shell/paths.h"
#include "support/json_file.h"

struct SimulatedWindows {
  platform::testing::SimulatedOs os{true};
  platform::testing::MemoryRegistry registry;
  platform::testing::RecordingMci mci;
  platform::testing::RecordingToasts toasts;
  platform::testing::RecordingProcesses processes;

  platform::Override<platform::Os> os_override{os};
  platform::Override<platform::Registry> registry_override{registry};
  platform::Override<platform::Mci> mci_override{mci};
  platform::Override<platform::Toasts> toasts_override{toasts};
  platform::Override<platform::Processes> processes_override{processes};
  platform::Override<platform::LoginStart> login_start_override{platform::run_key_login_start()};
  platform::Override<platform::SoundPlayer> sound_override{platform::mci_sound_player()};
  platform::Override<platform::AppIdentity> identity_override{platform::windows_app_identity()};
};

inline void touch(const std::filesystem::path& file, const std::string& content = "x") {
  std::filesystem::create_directories(file.parent_path());
  json_file::write_text_atomic(file, content);
}

// A packaged folder build whose executable lives in `folder` (made with its _internal folder).
inline std::filesystem::path use_packaged_build(const std::filesystem::path& folder) {
  touch(folder / paths::EXE_NAME);
  std::filesystem::create_directories(folder / "_internal" / "assets");
  paths::ProcessLayout layout;
  layout.packaged = true;
  layout.executable = folder / paths::EXE_NAME;
  paths::set_process_layout(layout);
  return folder / paths::EXE_NAME;
}
