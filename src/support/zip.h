// Unpacking ZIP archives so that nothing lands outside the target folder: absolute names, drive
// letters and steps to a parent folder are dropped from member names, and symbolic links are
// never created or followed. Members are streamed to disk, never held in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zip_archive {

// The member's path below the target folder, or nothing when no part of its name is left.
// Both "/" and "\" separate parts.
std::optional<std::filesystem::path> safe_member_path(std::string_view member_name);

// Bounds on what one archive may unpack to; the defaults bound nothing. The total counts the
// bytes actually written, whatever the archive declares.
struct Limits {
  std::uint64_t max_total_bytes = UINT64_MAX;
  std::uint64_t max_members = UINT64_MAX;
  std::size_t max_name_bytes = SIZE_MAX;
};

inline constexpr const char* TOO_MANY_MEMBERS = "В архиве слишком много файлов";
inline constexpr const char* NAME_TOO_LONG = "Слишком длинное имя файла в архиве";
inline constexpr const char* TOO_LARGE_UNPACKED = "Архив распаковывается в слишком большой объём";
inline constexpr const char* OVERLAPPING_MEMBERS = "Файлы в архиве перекрывают друг друга";
inline constexpr const char* SEVERAL_DIRECTORIES = "Оглавление архива неоднозначно";

// Extracts every member of the archive into `target` (created when missing). The archive may
// be a region of a larger file: `length` bytes from `offset`, -1 meaning up to the end.
// Throws std::runtime_error with the extractor's text when the archive cannot be read; with
// one of the texts above when it passes `limits`, two members share their stored bytes, or its
// table of contents reads in more than one way (several end records, or a member count other
// than the extractor's), all checked before anything is written (the total is also counted
// while writing); and with a clear text when a member cannot be written.
void extract_all(const std::filesystem::path& archive, const std::filesystem::path& target,
                 std::uint64_t offset = 0, std::int64_t length = -1, const Limits& limits = {});

}  // namespace zip_archive
