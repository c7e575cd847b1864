// The Desktop Entry file format as freedesktop desktops read it: the keys of the
// [Desktop Entry] group, string value escapes, and the quoting of Exec arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop_entry {

// Keys of the [Desktop Entry] group with their unescaped values, in file order.
using Keys = std::vector<std::pair<std::string, std::string>>;

// One Exec argument in double quotes, with '"', '`', '$' and '\' escaped by a backslash and '%'
// doubled, so that any path (spaces, quotes, Cyrillic letters) reaches the program as it is.
std::string quote_exec_argument(std::string_view argument);

// A string value as the file holds it: '\' , line breaks, tabs and a leading space escaped.
std::string escape_value(std::string_view value);
std::string unescape_value(std::string_view escaped);

// One group of a key file's text, by default [Desktop Entry]; other groups and comments are
// skipped.
Keys parse(std::string_view text, std::string_view group = "Desktop Entry");
std::optional<std::string> find(const Keys& keys, std::string_view key);

// "[Desktop Entry]" followed by one "Key=escaped value" line per key.
std::string format(const Keys& keys);

// `text` (a key file such as mimeapps.list) with `key` set to `value` in `group`: an existing
// line of that key is replaced, a missing key or group is added; every other line stays as it is.
std::string with_key(std::string_view text, std::string_view group, std::string_view key,
                     std::string_view value);

}  // namespace desktop_entry
