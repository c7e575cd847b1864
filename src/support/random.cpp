/*
 * Gives random_bytes a text form; all the randomness comes from there.
 */
#include "support/random.h"

#include "support/hex.h"

std::string random_hex(std::size_t count) {
  const auto bytes = random_bytes(count);
  return hex_lower(bytes.data(), bytes.size());
}
