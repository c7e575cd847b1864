/*
 * Asks the file system through error_code overloads, so a failed lookup comes back as plain false.
 */
#include "support/files.h"

namespace files {

bool exists_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool entry_exists_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace files
