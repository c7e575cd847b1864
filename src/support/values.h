// Value conversions shared by the whole panel: the truth of a JSON value, its text form,
// whole numbers, trimmed text and the "null, false, zero or empty gives X" defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace values {

// False for false, null, zero, "", [] and {}; true for everything else ("false" included).
bool truth(const Json& value);

// A text stays as it is; numbers become their decimal text (7 -> "7", 24.7 -> "24.7");
// true/false become "true"/"false"; null becomes ""; lists and objects their compact JSON.
std::string text(const Json& value);

// A whole number stays; a fractional number is cut toward zero; true and false count as 1 and 0;
// a text must spell a whole decimal number (white space around it allowed).
// Anything else, null and the empty text included, throws std::runtime_error.
std::int64_t whole_number(const Json& value);

// White space trimmed from both ends.
std::string trimmed(std::string_view text);

// The value itself, or `fallback` when the value's truth is false.
Json or_default(const Json& value, Json fallback);

// text(value) for a true value, "" for a false one (null, false, zero, "").
std::string text_or_empty(const Json& value);

// text(value), trimmed: null gives "", but false gives "false" and 0 gives "0".
std::string trimmed_text_form(const Json& value);

// text_or_empty(value), trimmed: null, false, zero and "" all give "".
std::string trimmed_text_or_empty(const Json& value);

}  // namespace values
