// Unpacking ZIP archives so that nothing lands outside the target folder: absolute names, drive
// letters and steps to a parent folder are dropped from member names, and symbolic links are
// never created or followed. Members are streamed to disk, never held in memory whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zip_archive {

// The member's path below the target folder, or nothing when no part of its name is left.
// Both "/" and "\" separate parts.
std::optional<std::filesystem::path> safe_member_path(std::string_view member_name);

// Extracts every member of the archive into `target` (created when missing). The archive may
// be a region of a larger file: `length` bytes from `offset`, -1 meaning up to the end.
// Throws std::runtime_error with the extractor's text when the archive cannot be read, and
// with a clear text when a member cannot be written.
void extract_all(const std::filesystem::path& archive, const std::filesystem::path& target,
                 std::uint64_t offset = 0, std::int64_t length = -1);

}  // namespace zip_archive
