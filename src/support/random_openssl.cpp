/*
 * Fills a buffer from OpenSSL's generator; any result but 1 throws, so unfilled bytes are never
 * returned.
 */
#include <openssl/rand.h>

#include <stdexcept>

#include "support/random.h"

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  return bytes;
}
