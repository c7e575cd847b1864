/*
 * Reads loosely typed JSON values as a truth value, a text or a 64-bit whole number. The truth
 * test decides when the "or" helpers fall back, and the text form feeds the trimming ones. Truth
 * and text have an answer for each type, while the whole-number conversion throws
 * std::runtime_error for what it cannot represent.
 */
#include "support/values.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace values {

// Zero, null, and an empty string, array or object are false. A string is judged by its length
// alone, so "0" and "false" are true.
bool truth(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
    case Json::value_t::discarded:
      return false;
  }
  return false;
}

std::string text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::null:
      return "";
    default:
      // Compact JSON on one line, so true gives "true". Invalid UTF-8 inside becomes U+FFFD, where
      // the default handler would throw.
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

namespace {

bool is_space(char c) {
  // std::isspace is undefined for negative values, which bytes above 0x7F would be where char is
  // signed.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Accepts one optional sign and decimal digits with blanks around them: " -42 " gives -42. An
// empty text, a lone sign, "1.5" and "1 2" throw.
std::int64_t parse_decimal(const std::string& raw) {
  const std::string digits = trimmed(raw);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < digits.size() && (digits[pos] == '+' || digits[pos] == '-')) {
    negative = digits[pos] == '-';
    ++pos;
  }
  if (pos == digits.size()) {
    throw std::runtime_error("not a whole number: \"" + raw + "\"");
  }
  std::uint64_t magnitude = 0;
  for (; pos < digits.size(); ++pos) {
    const char c = digits[pos];
    if (c < '0' || c > '9') throw std::runtime_error("not a whole number: \"" + raw + "\"");
    const std::uint64_t next = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    // `next` may already have wrapped, which is defined for unsigned numbers; the first test
    // rejects each magnitude where that could happen. The second limits the magnitude to
    // 9223372036854775807 before the sign is applied, so the negation below cannot overflow.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10 ||
        next > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw std::runtime_error("whole number out of range: \"" + raw + "\"");
    }
    magnitude = next;
  }
  const auto signed_value = static_cast<std::int64_t>(magnitude);
  return negative ? -signed_value : signed_value;
}

}  // namespace

std::int64_t whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw std::runtime_error("whole number out of range: " + value.dump());
      }
      return static_cast<std::int64_t>(v);
    }
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      // The bound lies just under 2^63, about 9.223e18, because casting a double outside the
      // target's range is undefined. NaN and the infinities are refused as well.
      if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) {
        throw std::runtime_error("not a whole number: " + value.dump());
      }
      // The fraction is dropped towards zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<std::int64_t>(std::trunc(v));
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      return parse_decimal(value.get<std::string>());
    case Json::value_t::null:
      throw std::runtime_error("not a whole number: null");
    default:
      throw std::runtime_error("not a whole number: " + value.dump());
  }
}

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Replaces whatever truth() calls false and not just null, so a stored 0 or false also yields the
// fallback.
Json or_default(const Json& value, Json fallback) {
  return truth(value) ? value : fallback;
}

// Differs from text() for false values: the number 0 gives "" here but "0" there.
std::string text_or_empty(const Json& value) {
  return truth(value) ? text(value) : std::string();
}

std::string trimmed_text_form(const Json& value) {
  return trimmed(text(value));
}

// The truth test comes before the trimming. A string of blanks passes it and still ends up empty.
std::string trimmed_text_or_empty(const Json& value) {
  return trimmed(text_or_empty(value));
}

}  // namespace values
