// The program that a new start of the panel runs: what the toast protocol, the Start-menu
// shortcut and the app-identity marker name.
#pragma once

#include <filesystem>

namespace start_program {

// A packaged build: the running executable (links and relative parts resolved). A source run:
// the development binary, which is its own start script.
std::filesystem::path path();

}  // namespace start_program
