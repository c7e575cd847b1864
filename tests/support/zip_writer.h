// Real ZIP archives for tests, written by libzip on every target.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct ZipMember {
  std::string name;
  std::string content;
  bool symlink = false;  // stored as a Unix symbolic link pointing at `content`
};

// Writes a real archive; members are stored uncompressed, so the file is a little larger than
// the sum of its contents.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace test_support
