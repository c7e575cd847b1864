/*
 * Finds a ZIP appended to an executable by reading a fixed-size trailer at the end of the file,
 * and unpacks it into a new folder. The search yields an offset and a length, and unpacking passes
 * both to the extractor, which reads the archive from inside the executable.
 */
#include "update/onefile_payload.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/path_text.h"
#include "support/run_folders.h"
#include "support/zip.h"

namespace onefile_payload {

namespace fs = std::filesystem;

std::optional<Region> find(const fs::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (size < TRAILER_BYTES) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(size - TRAILER_BYTES));
  unsigned char trailer[TRAILER_BYTES];
  if (!in.read(reinterpret_cast<char*>(trailer), TRAILER_BYTES)) return std::nullopt;
  if (std::memcmp(trailer + 8, PAYLOAD_MAGIC, 8) != 0) return std::nullopt;
  std::uint64_t length = 0;
  // The last length byte is the most significant, so the loop runs backwards: bytes 10 02 00...
  // (hexadecimal) give 0x0210, which is 528.
  for (int i = 7; i >= 0; --i) length = (length << 8) | trailer[i];
  // This bound keeps the subtraction below from wrapping: in a file of 1000 bytes a length of 900
  // gives offset 84, while 985 is refused.
  if (length == 0 || length > size - TRAILER_BYTES) return std::nullopt;
  return Region{size - TRAILER_BYTES - length, length};
}

std::optional<fs::path> unpack_to_fresh_folder(const fs::path& executable) {
  const auto region = find(executable);
  if (!region) return std::nullopt;
  const fs::path folder = run_folders::make(run_folders::temp_dir(), run_folders::PANEL_PREFIX);
  try {
    zip_archive::extract_all(executable, folder, region->offset,
                             static_cast<std::int64_t>(region->length));
  } catch (const std::exception& e) {
    // The caller gets an exception instead of the path, so nobody else could remove the
    // half-filled folder.
    run_folders::remove(folder);
    throw std::runtime_error("cannot unpack the panel's files from " + path_text(executable) +
                             ": " + e.what());
  }
  return folder;
}

}  // namespace onefile_payload
