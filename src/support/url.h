// URL percent-encoding and query parsing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

// Percent-encodes every byte but the unreserved characters of RFC 3986 (letters, digits, "-",
// ".", "_", "~"), with upper-case hexadecimal digits: nothing else is kept safe, "/" included.
std::string percent_encode(std::string_view text);

// Decodes "%XX" escapes and reads "+" as a blank. Malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

// Splits a query ("a=1&b=2", without "?") at "&" into decoded key/value pairs in order, dropping
// pairs whose value is empty.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// True for an address a web browser should be given: "http://" or "https://" (any letter case)
// followed by a host, with no blank or control character anywhere. Everything else (file:,
// javascript:, a custom scheme's handler, a bare path) is not one.
bool is_web_address(std::string_view text);

}  // namespace url
