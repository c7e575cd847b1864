// Cryptographically strong random bytes (OpenSSL | BCrypt).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

std::vector<unsigned char> random_bytes(std::size_t count);

// `count` random bytes as 2*count lower-case hexadecimal digits, two per byte in order.
std::string random_hex(std::size_t count);
