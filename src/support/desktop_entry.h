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

// The Exec line (unescaped) that starts `program` with no arguments, so that GIO accepts the
// entry and any launcher starts the right file:
// - a path without reserved characters stays bare: some launchers (xdg-open's generic fallback,
//   as under openbox) split the line on blanks and would take the quotes as part of the name;
// - a path with reserved characters (blanks, quotes, "$", ...) is one quoted argument;
// - a path with '%' has the '%' doubled, and GIO's check that the first word names an existing
//   program does not undo the doubling, so the program is started through /bin/sh instead.
std::string exec_command(std::string_view program);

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
