// The user's home folder and the XDG base folders (data, config, cache, runtime), read from
// the environment with the freedesktop defaults.
#pragma once

#include <filesystem>

namespace xdg_dirs {

// HOME, else the password database's home folder, else the current folder.
std::filesystem::path home();
// $XDG_DATA_HOME when it is an absolute path (a relative one is ignored), else ~/.local/share.
std::filesystem::path data_home();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path config_home();

}  // namespace xdg_dirs
