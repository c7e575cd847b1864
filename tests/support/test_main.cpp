/*
 * Starts the test program and gives every test the same isolated surroundings. One State object,
 * made on first use and never destroyed, owns the temporary root and the fakes; the accessors of
 * test_env hand out parts of it or paths below its root. Creating the Environment in main puts the
 * fakes in place through its Override members, and its SetUp then makes the folders and sets the
 * variables before the first test. Until SetUp has run the root is empty, so paths taken earlier,
 * such as in a static initializer, do not point into the temporary folder.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/app_identity.h"
#include "platform/command_line_prompt.h"
#include "platform/panel_instance.h"
#include "platform/script_runner.h"
#include "platform/sound.h"
#include "platform/testing/memory_instance_channel.h"
#include "platform/user_folders.h"
#ifndef _WIN32
#include "platform/linux/sound_gstreamer.h"
#endif
#include "shell/paths.h"
#include "support/environment.h"
#include "support/file_io.h"
#include "support/path_text.h"
#include "test_env.h"

namespace test_env {

namespace {

#ifdef _WIN32
// The simulated desktop is Linux's even in the Windows build: its sounds go nowhere there.
class SilentSound final : public platform::SoundPlayer {
 public:
  void play(const std::filesystem::path&, const std::string&) override {}
};
#endif

// The lambda given to panel_instance captures this, so a State must stay at one address. The
// instance channel is declared before panel_instance because that lambda returns it.
struct State {
  std::filesystem::path root;
  platform::testing::MemorySecretStore secrets;
  platform::testing::RecordingBrowser browser;
  platform::testing::SimulatedOs os{false};
  platform::testing::MemoryInstanceChannel instance_channel;  // always free
  // The simulated desktop is Linux's in both builds: the Linux ways of the desktop behaviours.
  std::unique_ptr<platform::PanelInstance> panel_instance =
      platform::make_session_lock_panel_instance([this]() -> platform::InstanceChannel& {
        // The channel a test installs, else the free one (the Windows build has no other).
        platform::InstanceChannel* installed =
            platform::Slot<platform::InstanceChannel>::current.load();
        // The slot is read each time the lambda is called and not once at construction, so a
        // channel that a test installs later is still picked up.
        return installed != nullptr ? *installed : instance_channel;
      });
  std::unique_ptr<platform::AppIdentity> identity =
      platform::make_launcher_app_identity([]() -> platform::AppLauncher& {
#ifdef _WIN32
        // The throw sits inside the lambda, so it happens when the launcher is asked for, and a
        // Windows test that never needs one is not disturbed.
        throw std::runtime_error("the Windows build has no launcher entry");
#else
        return platform::app_launcher();
#endif
      });
#ifdef _WIN32
  std::unique_ptr<platform::SoundPlayer> sound = std::make_unique<SilentSound>();
#else
  // Real GStreamer with a null audio output: no test makes a sound on the machine.
  std::unique_ptr<platform::SoundPlayer> sound =
      platform::linux_sound::make_gstreamer_player("fakesink sync=false");
#endif
};

// Never deleted on purpose: GoogleTest deletes the Environment while the process ends, and its
// Override members refer to objects in here that must still exist then.
State& state() {
  static auto* s = new State();
  return *s;
}

// %USERPROFILE%: a folder of its own, so that simulated Windows runs never meet the Linux home.
std::filesystem::path home_of_windows() {
  return state().root / "profile";
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The root comes first, because source_dir(), appdata() and home_of_windows() are all built
    // from it.
    state().root =
        file_io::make_fresh_folder(std::filesystem::temp_directory_path(), "korvan-test-");
    std::filesystem::create_directories(source_dir());
    std::filesystem::create_directories(appdata());
    // Only the source and appdata folders are created above. The home, profile and xdg folders are
    // just named, so a test that needs one on disk has to create it.
    set_env("HOME", path_text(state().root / "home").c_str());
    set_env("APPDATA", path_text(appdata()).c_str());
    set_env("USERPROFILE", path_text(home_of_windows()).c_str());
    set_env("XDG_DATA_HOME", path_text(state().root / "xdg-data").c_str());
    set_env("XDG_CONFIG_HOME", path_text(state().root / "xdg-config").c_str());
    set_env("DISPLAY", nullptr);
    set_env("WAYLAND_DISPLAY", nullptr);
    // An unset variable would let D-Bus clients look for the user's session bus in other ways. An
    // address with no usable transport makes the connection fail instead.
    set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    paths::ProcessLayout layout;
    layout.source_dir = source_dir();
    paths::set_process_layout(layout);
  }
  void TearDown() override {
    // The error code overload keeps a file that is still in use from throwing here; a failed
    // cleanup does not fail the run.
    std::error_code ec;
    std::filesystem::remove_all(state().root, ec);
  }

 private:
  // These members are built with the Environment object, before SetUp, and stay for the whole run.
  // They are given references into State, which keeps ownership of the fakes.
  platform::Override<platform::SecretStore> secrets_{state().secrets};
  platform::Override<platform::Browser> browser_{state().browser};
  platform::Override<platform::Os> os_{state().os};
  platform::Override<platform::InstanceChannel> instance_channel_{state().instance_channel};
  platform::Override<platform::SoundPlayer> sound_{*state().sound};
  platform::Override<platform::PanelInstance> panel_instance_{*state().panel_instance};
  platform::Override<platform::UserFolders> user_folders_{platform::xdg_user_folders()};
  platform::Override<platform::ScriptRunner> script_runner_{platform::sh_script_runner()};
  platform::Override<platform::AppIdentity> identity_{*state().identity};
  platform::Override<platform::CommandLinePrompt> prompt_{platform::silent_prompt()};
};

}  // namespace

std::filesystem::path root() {
  return state().root;
}
std::filesystem::path source_dir() {
  return state().root / "source";
}
std::filesystem::path appdata() {
  return state().root / "appdata";
}
platform::testing::MemorySecretStore& secrets() {
  return state().secrets;
}
platform::testing::RecordingBrowser& browser() {
  return state().browser;
}

// Must name the same folder as the variable set in SetUp: USERPROFILE in the Windows build, HOME
// elsewhere.
std::filesystem::path home() {
#ifdef _WIN32
  return home_of_windows();
#else
  return state().root / "home";
#endif
}

// An earlier folder of the same name is deleted with its contents, so two tests that share a name
// do not see each other's files. The name must be relative: joining an absolute path drops the
// root, and the removal would then act on that path.
std::filesystem::path make_dir(const std::string& name) {
  const auto dir = state().root / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void set_env(const char* name, const char* value) {
  // A std::string cannot be built from nullptr, so the null case becomes an empty optional before
  // any conversion happens.
  environment::set(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
}

}  // namespace test_env

// GoogleTest takes its own flags out of argv first. It also takes ownership of the Environment,
// which must therefore come from new and not be deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new test_env::Environment());
  return RUN_ALL_TESTS();
}
