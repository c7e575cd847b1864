// Gives every native form the host makes the panel's icon from its first appearance: on Windows
// the host's own window-icon option does not reach the form.
#pragma once

#include <string>

namespace winforms_icon_fix {

// Hands an existing regular file's icon to the app identity (platform::AppIdentity), which sets
// it on each form where the system needs that; does nothing for a missing or empty path.
void patch_taskbar_icon(const std::string& icon_path);

}  // namespace winforms_icon_fix
