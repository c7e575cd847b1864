// The environment every unit test runs in: a fresh temporary folder as HOME, APPDATA and
// USERPROFILE, a source run rooted in it, and fakes in place of the desktop's real services
// (keyring, browser, message boxes) so that no test touches the user's own state.
#pragma once

#include <filesystem>
#include <string>

#include "platform/testing/memory_secret_store.h"
#include "platform/testing/recording_browser.h"
#include "platform/testing/simulated_os.h"

namespace test_env {

std::filesystem::path root();        // the test's temporary folder
std::filesystem::path source_dir();  // the source run's folder (data and runtime folder)
std::filesystem::path appdata();     // APPDATA

platform::testing::MemorySecretStore& secrets();
platform::testing::RecordingBrowser& browser();

// A fresh empty folder under root().
std::filesystem::path make_dir(const std::string& name);

// The user's home folder as this build reads it: $HOME, or %USERPROFILE% on Windows.
std::filesystem::path home();

// Sets or (with nullptr) unsets an environment variable.
void set_env(const char* name, const char* value);

}  // namespace test_env
