// Which file of the runtime folder a page address names: the page can read nothing outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file that `uri_path` (the percent-encoded path of a page address, "/ui/index.html") names
// inside `root`, or nothing when the path is absolute once decoded, holds a ".." segment or a NUL,
// or leads (through symbolic links too) outside `root`, or is not a regular file.
std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root,
                                                       std::string_view uri_path);

// The MIME type the page is served with, by file extension.
std::string page_mime_type(const std::filesystem::path& file);

}  // namespace platform
