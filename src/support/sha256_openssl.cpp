/*
 * Computes SHA-256 through OpenSSL's EVP interface. Each Digest owns one context, held in state_,
 * which update feeds and hex finalizes.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "support/hex.h"
#include "support/sha256.h"

namespace sha256::detail {

namespace {

EVP_MD_CTX* context(void* state) {
  return static_cast<EVP_MD_CTX*>(state);
}

}  // namespace

Digest::Digest() : state_(EVP_MD_CTX_new()) {
  if (state_ == nullptr || EVP_DigestInit_ex(context(state_), EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here;
    // EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(context(state_));
    throw std::runtime_error("SHA-256: не удалось начать расчёт");
  }
}

Digest::~Digest() {
  EVP_MD_CTX_free(context(state_));
}

void Digest::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context(state_), data, size) != 1) {
    throw std::runtime_error("SHA-256: сбой расчёта");
  }
}

std::string Digest::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context(state_), digest, &length) != 1) {
    throw std::runtime_error("SHA-256: сбой расчёта");
  }
  // OpenSSL sets length to the bytes written, 32 for SHA-256, fewer than the buffer holds.
  return hex_lower(digest, length);
}

}  // namespace sha256::detail
