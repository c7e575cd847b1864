/*
 * Creates a private folder under a random name, trying up to 100 names.
 */
#include "support/file_io.h"

#include "support/path_text.h"
#include "support/random.h"

namespace file_io {

namespace fs = std::filesystem;

fs::path make_fresh_folder(const fs::path& base, const std::string& prefix) {
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = base / text_path(prefix + random_hex(4));
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      return folder;
    }
    // create_directory returns false without an error when the folder already exists, so only that
    // case tries another name; a real error ends the loop.
    if (ec) break;
  }
  throw std::runtime_error("cannot make a runtime folder in " + path_text(base) + ": " +
                           (ec ? ec.message() : "every name taken"));
}

}  // namespace file_io
