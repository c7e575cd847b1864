// Small text helpers: ASCII letter case (never the locale's, so "İ" or "ё" pass unchanged) and
// quoting for PowerShell single-quoted strings and for the POSIX shell.
#pragma once

#include <string>
#include <string_view>

namespace text_util {

std::string ascii_lower(std::string text);
std::string ascii_upper(std::string text);

// Equal but for the letter case of ASCII letters (header names, schemes).
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// Inside a PowerShell single-quoted string the quotes are special: the ASCII one and the
// typographic single quotes U+2018..U+201B (‘ ’ ‚ ‛), which PowerShell reads as quotes too.
// Doubling each keeps the text as it is. The surrounding quotes are the caller's.
std::string powershell_quote_doubled(std::string_view text);

// One POSIX shell word that stands for the text exactly: wrapped in single quotes, inside which
// nothing is special, and each single quote written as '\'' (end the quotes, an escaped quote,
// quote again). Spaces, "$", backquotes, "%", double quotes and non-ASCII letters pass as they
// are.
std::string shell_single_quoted(std::string_view text);

// The text on one line, as the journal writes values from outside: CR, LF and tab become "\r",
// "\n" and "\t", the other C0 controls and DEL "\xNN", and the C1 controls and the Unicode
// line and paragraph separators (which some viewers break lines at) "\u0085", "\u2028",
// "\u2029" and so on. Everything else passes unchanged, so text without them comes back equal.
std::string one_line(std::string_view text);

}  // namespace text_util
