#include "shell/data_folder_move.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/user_folders.h"
#include "shell/paths.h"
#include "support/file_io.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/process_ids.h"

namespace data_folder_move {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return logging::get("data_folder_move");
}

bool inside(const fs::path& file, const fs::path& folder) {
  if (file.empty()) return false;
  std::error_code ec;
  const fs::path f = fs::weakly_canonical(file, ec);
  const fs::path d = fs::weakly_canonical(folder, ec);
  const auto rel = f.lexically_relative(d);
  return !rel.empty() && *rel.begin() != "..";
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  char buf_a[65536];
  char buf_b[65536];
  while (true) {
    in_a.read(buf_a, sizeof buf_a);
    in_b.read(buf_b, sizeof buf_b);
    const auto got_a = in_a.gcount();
    if (got_a != in_b.gcount()) return false;
    if (std::string_view(buf_a, got_a) != std::string_view(buf_b, got_a)) return false;
    if (got_a == 0 || !in_a) return !in_b.read(buf_b, 1) && in_b.gcount() == 0;
  }
}

// Throws naming the first entry of `from` that `to` lacks or holds differently.
void verify_copy(const fs::path& from, const fs::path& to) {
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path rel = it->path().lexically_relative(from);
    const fs::path copy = to / rel;
    const auto status = it->symlink_status();
    const auto copy_status = fs::symlink_status(copy);
    if (status.type() != copy_status.type()) {
      throw std::runtime_error("the copy of " + path_text(rel) + " is missing or of another kind");
    }
    if (fs::is_symlink(status)) {
      if (fs::read_symlink(it->path()) != fs::read_symlink(copy)) {
        throw std::runtime_error("the copy of the link " + path_text(rel) + " points elsewhere");
      }
    } else if (fs::is_regular_file(status)) {
      if (fs::file_size(it->path()) != fs::file_size(copy) || !same_bytes(it->path(), copy)) {
        throw std::runtime_error("the copy of " + path_text(rel) + " differs from the original");
      }
    }
  }
}

// ".<name><suffix>" beside `path`. Built by appending: GCC 12 at -O2 takes `"." + std::string&&`
// for an overlapping copy (-Wrestrict, a known false alarm) and the Release build treats
// warnings as errors.
fs::path hidden_sibling(const fs::path& path, const std::string& suffix) {
  std::string name = ".";
  name += path_text(path.filename());
  name += suffix;
  return path.parent_path() / text_path(name);
}

// Flushes every file and folder of the copy, and the folder it was renamed into, to the disk:
// the original is deleted only once its copy would survive a power cut.
void sync_copy(const fs::path& copy) {
  for (auto it = fs::recursive_directory_iterator(copy); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_symlink()) file_io::sync_existing(it->path());
  }
  file_io::sync_existing(copy);
}

// Removes the ".moving-<id>" copies that an earlier move left beside `target` when its process
// ended half way (a copy of a process that still runs is left to it).
void remove_leftover_copies(const fs::path& target) {
  const std::string prefix = path_text(hidden_sibling(target, ".moving-").filename());
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string id = name.substr(prefix.size());
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!process_ids::runs(std::stol(id))) leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) {
    fs::remove_all(leftover, ec);
    if (ec) log().warn("remove leftover copy {}: {}", path_text(leftover), ec.message());
  }
}

void copy_verify_remove(const fs::path& legacy, const fs::path& target) {
  const fs::path staging =
      hidden_sibling(target, ".moving-" + std::to_string(process_ids::current()));
  fs::remove_all(staging);
  try {
    fs::copy(legacy, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    verify_copy(legacy, staging);
    sync_copy(staging);
    fs::rename(staging, target);
    try {
      file_io::sync_existing(target.parent_path());
    } catch (...) {
      fs::rename(target, staging);
      throw;
    }
  } catch (...) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw;
  }
  // The old folder leaves the home folder by a rename first, so that a removal that stops half
  // way never leaves a partial old folder that the next start would take for the data folder.
  const fs::path leaving = hidden_sibling(legacy, ".moved");
  std::error_code ec;
  fs::remove_all(leaving, ec);
  fs::rename(legacy, leaving);
  fs::remove_all(leaving, ec);
  if (ec) log().warn("remove old data folder {}: {}", path_text(leaving), ec.message());
}

}  // namespace

Outcome move_legacy_data_dir(const fs::path& running_exe) {
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && *appdata != '\0') return Outcome::NothingToMove;
  const auto old_folder = paths::legacy_user_data_dir();
  if (!old_folder) return Outcome::NothingToMove;
  const fs::path legacy = *old_folder;
  const fs::path target = platform::user_folders().data_home() / paths::DATA_DIR_NAME;
  try {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(legacy, ec))) return Outcome::NothingToMove;
    if (fs::exists(fs::symlink_status(target, ec))) {
      if (!fs::is_directory(target) || !fs::is_empty(target)) {
        throw std::runtime_error(path_text(target) + " already exists and is not empty");
      }
      fs::remove(target);
    }
    fs::create_directories(target.parent_path());
    remove_leftover_copies(target);
    fs::rename(legacy, target, ec);
    if (ec) {
      if (inside(running_exe, legacy)) {
        throw std::runtime_error("it cannot be renamed (" + ec.message() +
                                 ") and the running program lies inside it");
      }
      copy_verify_remove(legacy, target);
    }
    log().info("data folder moved from {} to {}", path_text(legacy), path_text(target));
    return Outcome::Moved;
  } catch (const std::exception& e) {
    log().warn("move data folder {} to {}: {}", path_text(legacy), path_text(target), e.what());
    return Outcome::KeptOld;
  }
}

}  // namespace data_folder_move
