// Looking at the file system without throwing: a path that cannot be examined counts as absent.
#pragma once

#include <filesystem>

namespace files {

// Something is at the path (a link counts when its target exists).
bool exists_quietly(const std::filesystem::path& path);

// An entry of that name is there, a dangling link included.
bool entry_exists_quietly(const std::filesystem::path& path);

}  // namespace files
