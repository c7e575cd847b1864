/*
 * Splits version texts into runs of digits and orders them by value without converting to
 * integers, so a long run cannot overflow.
 */
#include "update/versions.h"

namespace app_updater {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Compares two runs of digits without leading zeros: -1, 0 or 1.
int compare_runs(const std::string& a, const std::string& b) {
  // Without leading zeros the longer run is the larger number: "10" beats "9", though it sorts
  // before it as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

VersionNumber parse_version(std::string_view text) {
  VersionNumber number;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    // Stops one short of the end, so "007" becomes "7" and "000" keeps one "0".
    std::size_t first = i;
    while (first + 1 < end && text[first] == '0') ++first;
    number.emplace_back(text.substr(first, end - first));
    i = end;
  }
  if (number.empty()) number.emplace_back("0");
  return number;
}

bool version_gt(std::string_view a, std::string_view b) {
  const VersionNumber left = parse_version(a);
  const VersionNumber right = parse_version(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const int order = compare_runs(left[i], right[i]);
    if (order != 0) return order > 0;
  }
  // With equal shared elements, "1.2.0" is newer than "1.2", and equal versions give false.
  return left.size() > right.size();
}

}  // namespace app_updater
