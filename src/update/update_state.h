// The update state file, update_state.json in the data folder: the skipped version and the
// migration mark. Keys the panel does not know survive every write.
#pragma once

#include <filesystem>

#include "support/values.h"

namespace app_updater {

inline constexpr const char* UPDATE_STATE_FILE_NAME = "update_state.json";

// The state file's path, fixed when first asked for in this process (which creates the data
// folder).
std::filesystem::path update_state_file();

// The state as an object; a missing, unreadable or malformed file, or one that holds no object,
// gives an empty object. Never fails.
Json load_state();

// Writes the whole object (creating the data folder when missing). Failures reach the caller.
void save_state(const Json& state);

// skipped_version of the state as text; "" when absent or empty.
std::string skipped_version_of(const Json& state);

}  // namespace app_updater
