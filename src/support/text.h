// Small text helpers: ASCII letter case (never the locale's, so "İ" or "ё" pass unchanged) and
// quoting for PowerShell single-quoted strings.
#pragma once

#include <string>
#include <string_view>

namespace text_util {

std::string ascii_lower(std::string text);
std::string ascii_upper(std::string text);

// Equal but for the letter case of ASCII letters (header names, schemes).
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// Inside a PowerShell single-quoted string only the single quote is special: doubling it keeps
// the text as it is. The surrounding quotes are the caller's.
std::string powershell_quote_doubled(std::string_view text);

}  // namespace text_util
