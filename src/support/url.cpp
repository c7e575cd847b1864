/*
 * Encodes and decodes percent escapes, splits query strings and tests whether an address is plain
 * http or https with a host. Query parsing cuts the raw text first and decodes each piece
 * afterwards, so escaped separators stay part of the data. Malformed input never throws a parse
 * error: decoding copies it through and the address test answers false.
 */
#include "support/url.h"

#include "support/text.h"

namespace url {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15. "é" is the bytes C3 A9 and
    // becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // Both digits must exist and be hexadecimal: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" at
      // the end and "%zz" are copied as they stand.
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // A start equal to the size is still a valid, empty field. The step past `end` then exceeds the
  // size and ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view field = query.substr(start, end - start);
    if (!field.empty()) {
      // Only the first "=" splits, so "a=b=c" gives the value "b=c". A field without one is
      // dropped, while "=v" is kept with an empty key.
      const std::size_t eq = field.find('=');
      if (eq != std::string_view::npos) {
        std::string value = percent_decode(field.substr(eq + 1));
        if (!value.empty()) pairs.emplace_back(percent_decode(field.substr(0, eq)), value);
      }
    }
    start = end + 1;
  }
  return pairs;
}

bool is_web_address(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  // Eight characters are enough for the longer scheme, and substr accepts a shorter text.
  const std::string lower = text_util::ascii_lower(std::string(text.substr(0, 8)));
  // Stays empty when neither scheme matches, which makes the final test false.
  std::string_view rest;
  if (lower.rfind("http://", 0) == 0) rest = text.substr(7);
  if (lower.rfind("https://", 0) == 0) rest = text.substr(8);
  // The host is what follows any user part and precedes the port, path, query or fragment.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

}  // namespace url
