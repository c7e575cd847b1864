// Whole-file reading and atomic writing of the panel's text and JSON state files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/file_io.h"
#include "support/values.h"

namespace json_file {

// The system's line end in the state files: LF on Linux, CR LF on Windows. Reading takes either.
std::string_view line_end();

// The panel's file format: two-space indentation, keys in the record's order, non-ASCII as is,
// lines ended by line_end(), no line break after the closing brace.
std::string format(const Json& value);

// Reads the whole file; throws std::runtime_error naming the file when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// Reads and parses a JSON file (a leading UTF-8 byte-order mark is accepted).
// Throws when the file cannot be read or is not JSON.
Json read(const std::filesystem::path& path);

// Writes the text to a temporary file beside `path` and renames it over `path`, so a reader
// never sees a partly written file. The panel's files are the user's: the file is readable by
// its owner only, unless `access` says otherwise (a desktop entry). Throws std::runtime_error
// naming the file on failure.
void write_text_atomic(const std::filesystem::path& path, std::string_view text,
                       file_io::Access access = file_io::Access::OwnerOnly);

// format() + write_text_atomic(), readable by the owner only.
void write(const std::filesystem::path& path, const Json& value);

namespace detail {

// The call that flushes a written file to disk (fsync); tests make it fail. nullptr restores it.
using SyncFile = int (*)(int fd);
void set_sync_file(SyncFile sync);

}  // namespace detail

}  // namespace json_file
