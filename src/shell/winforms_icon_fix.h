// Gives every native form the host makes the panel's icon from its first appearance: on Windows
// the host's own window-icon option does not reach the form.
#pragma once

#include <string>

namespace winforms_icon_fix {

// Does nothing unless the system is Windows and `icon_path` names an existing regular file.
void patch_taskbar_icon(const std::string& icon_path);

}  // namespace winforms_icon_fix
