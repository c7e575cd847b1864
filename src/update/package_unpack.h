// Unpacking a ZIP package into a fresh staging folder, finding the folder that holds the
// executable (the app root), and choosing the icon for a shortcut to an installed folder build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/zip.h"

namespace app_updater {

// "В архиве нет KORVAN Tavro Veltrin.exe"
std::string missing_executable_message();

// What a package may unpack to: UNPACK_RATIO times its own size, never more than
// MAX_UNPACKED_BYTES, in at most MAX_PACKAGE_MEMBERS members whose names have at most
// MAX_MEMBER_NAME_BYTES bytes. A folder build packs to about a third of its size; the ratio
// leaves room for files that pack far better.
inline constexpr std::uint64_t UNPACK_RATIO = 50;
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = std::uint64_t{4} << 30;  // 4 GiB
inline constexpr std::uint64_t MAX_PACKAGE_MEMBERS = 10000;
inline constexpr std::size_t MAX_MEMBER_NAME_BYTES = 1024;

zip_archive::Limits package_limits(const std::filesystem::path& zip_path);

// Empties extract_dir (whatever cannot be removed stays), unpacks the archive into it within
// package_limits() and returns the app root. Throws with the extractor's text for an unreadable
// archive, the limit's text for one that passes a limit, and the missing-executable message; on
// every failure extract_dir is removed again.
std::filesystem::path extract_zip(const std::filesystem::path& zip_path,
                                  const std::filesystem::path& extract_dir);

// extract_dir when the executable stands in it, else the first direct subfolder (in the order
// the file system lists them) that holds it; deeper levels are not searched.
std::filesystem::path find_extracted_app_root(const std::filesystem::path& extract_dir);

// korvan.ico in install_dir/_internal/assets, then in install_dir/assets; else the install
// folder's executable, whether or not it exists yet.
std::filesystem::path resolve_install_icon(const std::filesystem::path& install_dir);

}  // namespace app_updater
