/*
 * Pins down how loosely typed JSON values become truth values, whole numbers and text, and how URL
 * text is encoded and queries are parsed. Most checks are tables of an input and its expected
 * result, and a failing table row prints its JSON.
 */
#include "support/values.h"

#include <gtest/gtest.h>

#include "support/url.h"

TEST(Values, TruthFollowsJsonEmptiness) {
  // A string counts by its length and not by its meaning, so "false" and "0" are true. A container
  // counts by having members, so an array holding just 0 is true as well.
  const std::vector<std::pair<Json, bool>> cases = {
      {nullptr, false},
      {false, false},
      {0, false},
      {0.0, false},
      {"", false},
      {Json::array(), false},
      {Json::object(), false},
      {true, true},
      {1, true},
      {-0.5, true},
      {"false", true},
      {"0", true},
      {Json::array({0}), true},
      {Json{{"a", nullptr}}, true},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(values::truth(value), expected) << value.dump();
  }
}

TEST(Values, WholeNumberConversions) {
  // Fractions are cut toward zero: 24.7 gives 24, and -3.9 gives -3 and not -4. Text may have
  // blanks around it and a sign in front.
  const std::vector<std::pair<Json, std::int64_t>> ok = {
      {24, 24},   {24.7, 24},       {-3.9, -3}, {true, 1},    {false, 0},
      {"24", 24}, {" 8765 ", 8765}, {"+5", 5},  {"-12", -12}, {"\t7\n", 7},
  };
  for (const auto& [value, expected] : ok) {
    EXPECT_EQ(values::whole_number(value), expected) << value.dump();
  }
  // Text is stricter than a number: 2.5 as a number would be cut, but "2.5" is refused. The last
  // value has 20 digits and exceeds a 64-bit integer. The exceptions of std::stoll are logic
  // errors and not runtime errors, so letting them through would fail this check.
  for (const Json& bad : {Json(nullptr), Json(""), Json("x"), Json("87a"), Json("2.5"), Json("  "),
                          Json::array(), Json::object(), Json("99999999999999999999")}) {
    EXPECT_THROW(values::whole_number(bad), std::runtime_error) << bad.dump();
  }
}

TEST(Values, TextForms) {
  EXPECT_EQ(values::text("abc"), "abc");
  EXPECT_EQ(values::text(7), "7");
  EXPECT_EQ(values::text(24.7), "24.7");
  EXPECT_EQ(values::text(nullptr), "");
  // A number or boolean that counts as false becomes empty text here, so a zero cannot be told
  // from a missing value; 5 keeps its text.
  EXPECT_EQ(values::text_or_empty(0), "");
  EXPECT_EQ(values::text_or_empty(false), "");
  EXPECT_EQ(values::text_or_empty(5), "5");
  // The two trimmed forms differ exactly for the false values that are not null.
  EXPECT_EQ(values::trimmed_text_or_empty("  top \n"), "top");
  EXPECT_EQ(values::trimmed_text_form("  top \n"), "top");
  for (const Json& value : {Json(nullptr), Json("")}) {
    EXPECT_EQ(values::trimmed_text_or_empty(value), "");
    EXPECT_EQ(values::trimmed_text_form(value), "");
  }
  EXPECT_EQ(values::trimmed_text_or_empty(false), "");
  EXPECT_EQ(values::trimmed_text_form(false), "false");
  EXPECT_EQ(values::trimmed_text_or_empty(0), "");
  EXPECT_EQ(values::trimmed_text_form(0), "0");
  EXPECT_EQ(values::or_default(nullptr, "1m"), "1m");
  EXPECT_EQ(values::or_default("5m", "1m"), "5m");
}

TEST(Url, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(url::percent_encode("http://127.0.0.1:9876/callback"),
            "http%3A%2F%2F127.0.0.1%3A9876%2Fcallback");
  // A space becomes %20 and not a plus sign, and a letter outside ASCII is encoded byte by byte:
  // the two UTF-8 bytes of ё give %D1%91.
  EXPECT_EQ(url::percent_encode("a b/ё~-._"), "a%20b%2F%D1%91~-._");
}

TEST(Url, QueryParsingDecodesAndDropsEmptyValues) {
  // A plus sign must become a space before the percent codes are decoded, or the plus from %2B
  // would be lost: "a%2Bb+c" gives "a+b c". A repeated name keeps both entries in order, and an
  // invalid code such as %zz stays as written.
  const auto pairs = url::parse_query("link=a%2Bb+c&empty=&link=second&error=%20x%20&bad=%zz");
  // Five entries less the empty one leave four. The test stops here if the count differs, since
  // the indexes below would go past the end.
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"link", "a+b c"}));
  EXPECT_EQ(pairs[1].second, "second");
  EXPECT_EQ(pairs[2].second, " x ");
  EXPECT_EQ(pairs[3].second, "%zz");
}
