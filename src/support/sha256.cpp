#include "support/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/hex.h"

namespace sha256 {

namespace {

struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx);
      throw std::runtime_error("SHA-256: не удалось начать расчёт");
    }
  }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  void update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx, data, size) != 1) throw std::runtime_error("SHA-256: сбой расчёта");
  }

  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) {
      throw std::runtime_error("SHA-256: сбой расчёта");
    }
    return hex_lower(digest, length);
  }

  EVP_MD_CTX* ctx;
};

}  // namespace

std::string file_hex(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) throw std::runtime_error("Не удалось прочитать файл " + path.string());
  DigestContext digest;
  std::vector<char> block(FILE_BLOCK_BYTES);
  while (true) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got > 0) digest.update(block.data(), got);
    if (got < block.size()) {
      if (std::ferror(file.get())) throw std::runtime_error("Ошибка чтения файла " + path.string());
      break;
    }
  }
  return digest.hex();
}

std::string bytes_hex(std::string_view data) {
  DigestContext digest;
  digest.update(data.data(), data.size());
  return digest.hex();
}

}  // namespace sha256
