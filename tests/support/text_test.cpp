#include "support/text.h"

#include <gtest/gtest.h>

#include "platform/processes.h"

namespace {

// What /bin/sh makes of the quoted word: printed back unchanged.
std::string through_sh(const std::string& text) {
  const auto result = platform::processes().run(
      {"/bin/sh", "-c", "printf '%s' " + text_util::shell_single_quoted(text)},
      std::chrono::seconds(30), {});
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
  EXPECT_EQ(text_util::shell_single_quoted("O'Brien"), "'O'\\''Brien'");
}
