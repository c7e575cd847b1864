/*
 * Fills a buffer from the Windows system generator, and throws rather than return bytes after a
 * failed call.
 */
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "support/random.h"

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // A null algorithm handle is accepted only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
  if (count > 0 && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::runtime_error("the system's random source failed");
  }
  return bytes;
}
