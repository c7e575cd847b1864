/*
 * Checks how text_util makes arbitrary text fit for a shell command, a PowerShell string and a
 * single line of output. The POSIX quoting is tried on a real /bin/sh, through the process runner,
 * while the other two functions are compared with tables of expected results.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include "platform/processes.h"

namespace {

// What /bin/sh makes of the quoted word: printed back unchanged.
std::string through_sh(const std::string& text) {
  // The text is an argument to the '%s' format and not the format itself, so "100%" and "a\b" are
  // printed literally. No newline is added that the comparison would have to remove.
  const auto result = platform::processes().run(
      {"/bin/sh", "-c", "printf '%s' " + text_util::shell_single_quoted(text)},
      std::chrono::seconds(30), {});
  // EXPECT and not ASSERT, because an ASSERT returns without a value and works only in void
  // functions.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return result.output;
}

}  // namespace

TEST(ShellQuoting, EveryTextReachesTheShellAsOneUnchangedWord) {
  for (const std::string text :
       {"", "plain", "with spaces", "O'Brien", "''", "'", "\"$HOME\"", "`id`", "$(id)", "100%",
        "a\\b", "tab\there", "line\nbreak", "Рабочий стол", "*?[a]~", "; rm -rf x &"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(through_sh(text), text);
  }
  // Nothing can be escaped inside single quotes, so the quote closes the word, follows as \' and
  // opens the word again.
  EXPECT_EQ(text_util::shell_single_quoted("O'Brien"), "'O'\\''Brien'");
}

// PowerShell ends a single-quoted string at any of the single quotes, typographic ones too.
TEST(PowerShellQuoting, EverySingleQuoteKindIsDoubled) {
  // The four single quotes U+2018, U+2019, U+201A and U+201B are doubled, each by its own kind.
  // The cut-off row holds the first two of the three UTF-8 bytes they share, so the search must
  // not read past the end.
  const struct {
    const char* text;
    const char* doubled;
  } cases[] = {
      {"plain", "plain"},
      {"O'Brien", "O''Brien"},
      {"D\u2019Arcy", "D\u2019\u2019Arcy"},
      {"\u2018a\u201Ab\u201B", "\u2018\u2018a\u201A\u201Ab\u201B\u201B"},
      {"\u201C\u201D \u2014 \u00AB\u00BB", "\u201C\u201D \u2014 \u00AB\u00BB"},  // not quotes here
      {"Рабочий стол", "Рабочий стол"},
      {"\xE2\x80", "\xE2\x80"},  // a cut-off sequence stays as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_util::powershell_quote_doubled(c.text), c.doubled) << c.text;
  }
}

TEST(OneLine, LineEndsAndControlsBecomeEscapesAndOtherTextStaysAsItIs) {
  // Newline, return and tab get their short names, other control bytes two hex digits, and U+0085,
  // U+2028 and U+2029 four. A backslash is left alone, so the result cannot be turned back: a real
  // line end and a typed \n look the same.
  const std::pair<std::string, std::string> cases[] = {
      {"BTCUSDT", "BTCUSDT"},
      {"Сигнал: ЁЖИК 1,5 %", "Сигнал: ЁЖИК 1,5 %"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"next\xc2\x85line", "next\\u0085line"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
      {"\xe2\x80\x94 dash", "\xe2\x80\x94 dash"},  // U+2014 is not a separator
      {"back\\slash", "back\\slash"},
      {"cut\xc2", "cut\xc2"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text_util::one_line(text), expected);
  }
}
