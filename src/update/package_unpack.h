// Unpacking a ZIP package into a fresh staging folder, finding the folder that holds the
// executable (the app root), and choosing the icon for a shortcut to an installed folder build.
#pragma once

#include <filesystem>
#include <string>

namespace app_updater {

// "В архиве нет KORVAN Tavro Veltrin.exe"
std::string missing_executable_message();

// Empties extract_dir (whatever cannot be removed stays), unpacks the archive into it and returns
// the app root. Throws with the extractor's text for an unreadable archive.
std::filesystem::path extract_zip(const std::filesystem::path& zip_path,
                                  const std::filesystem::path& extract_dir);

// extract_dir when the executable stands in it, else the first direct subfolder (in the order
// the file system lists them) that holds it; deeper levels are not searched.
std::filesystem::path find_extracted_app_root(const std::filesystem::path& extract_dir);

// korvan.ico in install_dir/_internal/assets, then in install_dir/assets; else the install
// folder's executable, whether or not it exists yet.
std::filesystem::path resolve_install_icon(const std::filesystem::path& install_dir);

}  // namespace app_updater
