// SHA-256 digests in lower-case hexadecimal, of a file read in 1 MiB blocks or of bytes in memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace sha256 {

inline constexpr std::size_t FILE_BLOCK_BYTES = 1048576;

// Reads the file from the start in blocks of FILE_BLOCK_BYTES, so a large file is never held in
// memory whole. Throws std::runtime_error naming the file when it cannot be read.
std::string file_hex(const std::filesystem::path& path);

std::string bytes_hex(std::string_view data);

namespace detail {

// One SHA-256 calculation on the system's library (OpenSSL | BCrypt).
class Digest {
 public:
  Digest();
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(const void* data, std::size_t size);
  std::string hex();  // lower-case; ends the calculation

 private:
  void* state_;
};

}  // namespace detail

}  // namespace sha256
