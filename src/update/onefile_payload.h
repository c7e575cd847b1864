// The single-file build: ui/ and assets/ travel as a ZIP payload appended to the executable,
// followed by a trailer (the payload's length as 8 little-endian bytes, then PAYLOAD_MAGIC).
// At every start the payload is unpacked into a fresh temporary folder, the runtime folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace onefile_payload {

inline constexpr char PAYLOAD_MAGIC[] = "KVPAYLD1";  // 8 characters in the file
inline constexpr std::size_t TRAILER_BYTES = 16;

struct Region {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Where the executable's payload lies; nothing when it carries none.
std::optional<Region> find(const std::filesystem::path& executable);

// Unpacks the payload into a new folder under run_folders::temp_dir() and
// returns it; nothing when the executable carries no payload. Throws with a clear text when
// the payload cannot be unpacked.
std::optional<std::filesystem::path> unpack_to_fresh_folder(
    const std::filesystem::path& executable);

}  // namespace onefile_payload
