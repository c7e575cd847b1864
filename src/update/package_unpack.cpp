/*
 * Turns a package archive into a folder ready to install from. Extraction clears the staging
 * folder, unpacks under limits derived from the archive's size, and then looks for the folder
 * holding the executable. A failure in any of these steps clears the staging folder again before
 * the error goes on to the caller. Choosing a shortcut icon is independent of this and looks in an
 * install folder.
 */
#include "update/package_unpack.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/paths.h"
#include "support/files.h"
#include "support/zip.h"

namespace app_updater {

namespace fs = std::filesystem;

namespace {

// Removes what it can; a file that cannot be removed stays where it is.
void remove_tree_quietly(const fs::path& folder) {
  if (!files::entry_exists_quietly(folder)) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return;
  // remove_all stops at the first failure: remove the rest, deepest entries first.
  std::vector<fs::path> entries;
  ec.clear();
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // The listing puts a folder before its contents, so walking it backwards empties folders first:
  // a, a/b, a/b/c is removed as c, b, a. A failed removal does not stop the loop.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) fs::remove(*it, ec);
  fs::remove(folder, ec);
}

}  // namespace

std::string missing_executable_message() {
  return std::string("В архиве нет ") + paths::EXE_NAME;
}

zip_archive::Limits package_limits(const fs::path& zip_path) {
  zip_archive::Limits limits;
  const std::uint64_t package_bytes = fs::file_size(zip_path);
  // Dividing the cap instead of multiplying the size avoids overflow. A package of 10 MB may
  // unpack to 500 MB; above about 85.9 MB the 4 GiB cap applies.
  limits.max_total_bytes = package_bytes > MAX_UNPACKED_BYTES / UNPACK_RATIO
                               ? MAX_UNPACKED_BYTES
                               : package_bytes * UNPACK_RATIO;
  limits.max_members = MAX_PACKAGE_MEMBERS;
  limits.max_name_bytes = MAX_MEMBER_NAME_BYTES;
  return limits;
}

fs::path extract_zip(const fs::path& zip_path, const fs::path& extract_dir) {
  remove_tree_quietly(extract_dir);
  try {
    fs::create_directories(extract_dir);
    zip_archive::extract_all(zip_path, extract_dir, 0, -1, package_limits(zip_path));
    // Inside the try block, so an archive that unpacks well but holds no executable is cleared
    // away too.
    return find_extracted_app_root(extract_dir);
  } catch (...) {
    // Half an unpacking is never left behind to be taken for a package.
    remove_tree_quietly(extract_dir);
    throw;
  }
}

fs::path find_extracted_app_root(const fs::path& extract_dir) {
  // With the executable at the top, subfolders are not looked at. Otherwise pkg/ holding it is
  // found, but a/b/ holding it is not.
  if (files::entry_exists_quietly(extract_dir / paths::EXE_NAME)) return extract_dir;
  for (const auto& entry : fs::directory_iterator(extract_dir)) {
    std::error_code ec;
    // An entry whose type cannot be read counts as no folder and is passed over.
    if (entry.is_directory(ec) && files::entry_exists_quietly(entry.path() / paths::EXE_NAME)) {
      return entry.path();
    }
  }
  throw std::runtime_error(missing_executable_message());
}

fs::path resolve_install_icon(const fs::path& install_dir) {
  // Makes the returned path independent of the current working folder.
  const fs::path folder = fs::absolute(install_dir);
  for (const fs::path& candidate : {folder / paths::INTERNAL_DIR_NAME / "assets" / "korvan.ico",
                                    folder / "assets" / "korvan.ico"}) {
    if (files::entry_exists_quietly(candidate)) return candidate;
  }
  return folder / paths::EXE_NAME;
}

}  // namespace app_updater
