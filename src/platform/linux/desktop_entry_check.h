// Reads a written desktop entry back with the parser the desktop itself uses (GKeyFile and
// GDesktopAppInfo), so that an entry the desktop would ignore is reported, not claimed to work.
#pragma once

#include <filesystem>

namespace platform::linux_desktop {

// Throws std::runtime_error naming the file when GLib cannot read it as a key file or GIO
// refuses it as an application (for example when the program its Exec line names is missing).
void check_desktop_entry(const std::filesystem::path& file);

}  // namespace platform::linux_desktop
