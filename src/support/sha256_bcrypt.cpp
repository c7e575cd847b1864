/*
 * Computes SHA-256 through Windows BCrypt. The algorithm provider is shared by all digests, while
 * each Digest owns one hash handle, kept in state_ as a plain pointer from constructor to
 * destructor. Calls go update, any number of times, then hex once.
 */
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "support/hex.h"
#include "support/sha256.h"

namespace sha256::detail {

namespace {

constexpr ULONG kDigestBytes = 32;

BCRYPT_HASH_HANDLE hash(void* state) {
  return static_cast<BCRYPT_HASH_HANDLE>(state);
}

// Opened once and kept for the life of the process; a provider handle serves any thread.
BCRYPT_ALG_HANDLE sha256_provider() {
  // A failed open is stored as null and not tried again: every later Digest constructor then
  // throws.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return opened;
  }();
  return provider;
}

}  // namespace

Digest::Digest() : state_(nullptr) {
  BCRYPT_HASH_HANDLE handle = nullptr;
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &handle, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256: не удалось начать расчёт");
  }
  state_ = handle;
}

Digest::~Digest() {
  if (state_ != nullptr) BCryptDestroyHash(hash(state_));
}

void Digest::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5
    // GiB becomes 1, 1 and 0.5.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash(state_), const_cast<PUCHAR>(bytes), piece, 0))) {
      throw std::runtime_error("SHA-256: сбой расчёта");
    }
    bytes += piece;
    size -= piece;
  }
}

std::string Digest::hex() {
  unsigned char digest[kDigestBytes];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash(state_), digest, kDigestBytes, 0))) {
    throw std::runtime_error("SHA-256: сбой расчёта");
  }
  return hex_lower(digest, kDigestBytes);
}

}  // namespace sha256::detail
