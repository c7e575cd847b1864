/*
 * Reads, writes and edits key files line by line. parse and with_key compare trimmed lines with
 * the same bracketed header, so they agree on where a group starts. Values are unescaped by parse
 * and escaped by format and with_key. The result of exec_command is still unescaped and needs that
 * last step before it goes into a file.
 */
#include "support/desktop_entry.h"

namespace desktop_entry {

namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

// Also strips the '\r' of CRLF line ends. The result is a view into the caller's text and must not
// outlive it.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// "[group]". Built by appending: GCC 12 at -O2 takes `"[" + std::string&&` for an overlapping
// copy (-Wrestrict, a known false alarm) and the Release build treats warnings as errors.
std::string group_header(std::string_view group) {
  std::string header = "[";
  header += group;
  header += ']';
  return header;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    // escape_value adds a second layer when the entry is written: '$' becomes \$ here and \\$ in
    // the file.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // '%' starts a field code in an Exec line, so a literal one is doubled.
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string exec_command(std::string_view program) {
  // The characters that the Desktop Entry format reserves inside an Exec argument.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (program.find('%') != std::string_view::npos) {
    // The path is handed over as $0, outside the script text, so the shell does not parse its
    // characters as code. exec then replaces the shell with the program.
    return "/bin/sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" " + quote_exec_argument(program);
  }
  // An empty program is quoted as well, since a bare empty argument would vanish from the line.
  if (program.empty() || program.find_first_of(kReserved) != std::string_view::npos) {
    return quote_exec_argument(program);
  }
  return std::string(program);
}

std::string escape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      // A bare leading space would be lost to the trimming in parse.
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_value(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    // A backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 == escaped.size()) {
      out += c;
      continue;
    }
    switch (const char next = escaped[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:  // not an escape of the string type (";" of lists): kept as written
        out += '\\';
        out += next;
    }
  }
  return out;
}

Keys parse(std::string_view text, std::string_view group) {
  const std::string header = group_header(group);
  Keys keys;
  bool in_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    // A last line without '\n' leaves end at npos: substr above then takes the rest, and the empty
    // view ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any header updates the flag, so a group that appears twice contributes the keys of both
      // places.
      in_group = line == header;
      continue;
    }
    const auto eq = line.find('=');
    if (!in_group || eq == std::string_view::npos) continue;
    // Only the first '=' splits, so a value may contain others. Trimming comes before unescaping,
    // which lets an escaped leading space survive. Duplicate keys are all kept, and find returns
    // the first.
    keys.emplace_back(std::string(trim(line.substr(0, eq))),
                      unescape_value(trim(line.substr(eq + 1))));
  }
  return keys;
}

std::optional<std::string> find(const Keys& keys, std::string_view key) {
  for (const auto& [k, v] : keys) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string format(const Keys& keys) {
  std::string out(kGroup);
  out += '\n';
  for (const auto& [k, v] : keys) out += k + "=" + escape_value(v) + "\n";
  return out;
}

std::string with_key(std::string_view text, std::string_view group, std::string_view key,
                     std::string_view value) {
  const std::string header = group_header(group);
  const std::string new_line = std::string(key) + "=" + escape_value(value);
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  std::size_t start = 0;
  while (start < lines.size() && trim(lines[start]) != header) ++start;
  if (start == lines.size()) {
    // Sets the new group off with a blank line unless the text already ends in one.
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(new_line);
  } else {
    std::size_t end = start + 1;
    bool replaced = false;
    for (; end < lines.size(); ++end) {
      const std::string_view line = trim(lines[end]);
      if (!line.empty() && line.front() == '[') break;
      const auto eq = line.find('=');
      if (eq != std::string_view::npos && trim(line.substr(0, eq)) == key) {
        // The scan goes on after a match, so each duplicate of the key in this group gets the new
        // value.
        lines[end] = new_line;
        replaced = true;
      }
    }
    if (!replaced) {
      while (end > start + 1 && trim(lines[end - 1]).empty()) --end;  // before the group's gap
      // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, end has
      // stepped back from 3 to 2, so the new key joins its group above the gap.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), new_line);
    }
  }
  std::string out;
  // Text without a final line break gains one here.
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace desktop_entry
