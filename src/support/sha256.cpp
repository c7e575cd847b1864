/*
 * Feeds a file or a byte string through a fresh detail::Digest per call; hex() comes last because
 * it ends the calculation.
 */
#include "support/sha256.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "support/file_io.h"
#include "support/path_text.h"

namespace sha256 {

std::string file_hex(const std::filesystem::path& path) {
  const file_io::InputFile file = file_io::open_for_reading(path);
  if (!file) throw std::runtime_error("Не удалось прочитать файл " + path_text(path));
  detail::Digest digest;
  std::vector<char> block(FILE_BLOCK_BYTES);
  while (true) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got > 0) digest.update(block.data(), got);
    // A short read means end of file or an error, and only ferror tells them apart. A file of
    // exactly one block takes a second read, which returns 0.
    if (got < block.size()) {
      if (std::ferror(file.get())) {
        throw std::runtime_error("Ошибка чтения файла " + path_text(path));
      }
      break;
    }
  }
  return digest.hex();
}

std::string bytes_hex(std::string_view data) {
  detail::Digest digest;
  digest.update(data.data(), data.size());
  return digest.hex();
}

}  // namespace sha256
