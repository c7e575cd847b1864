// Version numbers: every run of decimal digits in a version text, compared element by element.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app_updater {

// One element per run of digits, leading zeros dropped ("0" for a run of zeros), so numbers of
// any length compare exactly. A text without digits gives the single element "0".
using VersionNumber = std::vector<std::string>;

VersionNumber parse_version(std::string_view text);

// True when `a` is newer than `b`: the first differing element decides; when one number is a
// prefix of the other, the longer one is newer.
bool version_gt(std::string_view a, std::string_view b);

}  // namespace app_updater
