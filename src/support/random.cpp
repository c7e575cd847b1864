#include "support/random.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "support/hex.h"

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  return bytes;
}

std::string random_hex(std::size_t count) {
  const auto bytes = random_bytes(count);
  return hex_lower(bytes.data(), bytes.size());
}
