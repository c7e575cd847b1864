// Base64 in the standard alphabet with '=' padding (RFC 4648), the form keys and signatures
// travel in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);

// The bytes of a text in the standard alphabet, padded to a multiple of four characters; line
// breaks and blanks anywhere are skipped. Nothing for any other character or a wrong length.
std::optional<std::string> decode(std::string_view text);

}  // namespace base64
