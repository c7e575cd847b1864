/*
 * Changes or compares ASCII letter case and escapes text for shells and for one-line output.
 * Everything works byte by byte on UTF-8: bytes of non-ASCII characters pass through, apart from a
 * few sequences that the quoting and one-line functions recognise whole. Nothing here checks that
 * the input is valid UTF-8.
 */
#include "support/text.h"

#include <algorithm>

#include "support/hex.h"

namespace text_util {

namespace {

char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper_char(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), lower_char);
  return text;
}

std::string ascii_upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), upper_char);
  return text;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because this form of std::equal takes no end for b and would
  // read past a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_char(x) == lower_char(y);
         });
}

std::string powershell_quote_doubled(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+2018..U+201B in UTF-8: E2 80 98..9B.
    if (text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      // The three bytes are repeated as a unit, since doubling them singly would break the
      // character. The loop's own step covers the third byte.
      const std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
      continue;
    }
    // "it's" becomes "it''s".
    if (text[i] == '\'') out.push_back('\'');
    out.push_back(text[i]);
  }
  return out;
}

std::string shell_single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // "it's" becomes 'it'\''s', and an empty text becomes '', which is still one word.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes past the end read as 0, which matches none of the ranges below, so a sequence cut off
    // at the end is copied as it is.
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x" + hex_lower(&byte, 1);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
      out += "\\u00" + hex_lower(&next, 1);
      ++i;
    } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
      out += third == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace text_util
