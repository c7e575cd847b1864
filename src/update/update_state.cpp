/*
 * Reads and writes the updater's small JSON state file as one whole object. Callers load it,
 * change the keys they own and save the entire object, which is how unfamiliar keys survive.
 */
#include "update/update_state.h"

#include "shell/paths.h"
#include "support/json_file.h"

namespace app_updater {

namespace fs = std::filesystem;

namespace {

paths::FixedPath& state_path() {
  static auto* path =
      new paths::FixedPath([] { return paths::get_panel_data_dir() / UPDATE_STATE_FILE_NAME; });
  return *path;
}

}  // namespace

fs::path update_state_file() {
  return state_path().get();
}

Json load_state() {
  const fs::path path = update_state_file();
  std::error_code ec;
  // The error-code form does not throw; a path that cannot be examined counts as missing.
  if (!fs::exists(path, ec)) return Json::object();
  try {
    Json state = json_file::read(path);
    if (state.is_object()) return state;
  } catch (const std::exception&) {
    // A broken file counts as no state; the next write replaces it.
  }
  return Json::object();
}

void save_state(const Json& state) {
  const fs::path path = update_state_file();
  fs::create_directories(path.parent_path());
  json_file::write(path, state);
}

std::string skipped_version_of(const Json& state) {
  // An absent key is read as JSON null, which becomes an empty text.
  return values::text_or_empty(state.value("skipped_version", Json()));
}

}  // namespace app_updater
