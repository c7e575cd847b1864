// The process's surroundings, read the same way on every target: environment variables as
// UTF-8, the user's home folder, the running executable and the command line's arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace environment {

// The variable's value, or nothing when it is not set.
std::optional<std::string> get(const char* name);
// Sets the variable, or removes it when `value` is nothing.
void set(const char* name, const std::optional<std::string>& value);

// HOME, else the password database (Linux); USERPROFILE, else the profile known folder
// (Windows); the current folder as a last resort.
std::filesystem::path home_dir();

// The running program's file.
std::filesystem::path executable_path();

// The arguments the program was started with, as UTF-8 (Windows reads the wide command line,
// since argv there is in the ANSI code page).
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace environment
