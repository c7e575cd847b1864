// The placeholder values an apply script is filled from, by name ("log", "install", ...): the
// batch files (apply_scripts) and the sh scripts (apply_scripts_sh) take the same kind.
#pragma once

#include <map>
#include <string>

namespace app_updater::detail {

using ScriptValues = std::map<std::string, std::string>;

}  // namespace app_updater::detail
