#include "notify/app_identity.h"

#include "platform/app_identity.h"
#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/file_io.h"
#include "support/files.h"
#include "support/json_file.h"
#include "support/path_text.h"
#include "support/values.h"

namespace app_identity {

namespace fs = std::filesystem;

namespace {

// The single-file build's icon lives in its run folder, which is removed when it ends: the
// shortcut takes a copy kept in the data folder instead. Nothing when no copy can be made.
std::optional<fs::path> stable_icon(const fs::path& icon) {
  const fs::path copy = paths::get_user_appdata_dir() / icon.filename();
  fs::path fresh = copy;
  fresh += ".new";
  // Copied aside and put in place in one step: the copy of an earlier run is replaced whole
  // (MinGW's copy_file refuses to overwrite an existing file, whatever the options say).
  try {
    fs::create_directories(copy.parent_path());
    fs::remove(fresh);
    fs::copy_file(icon, fresh);
    file_io::replace(fresh, copy);
  } catch (const std::exception&) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return std::nullopt;
  }
  return copy;
}

}  // namespace

namespace detail {

fs::path marker_path() {
  return paths::get_user_appdata_dir() / "aumid.txt";
}

std::string marker_text(const fs::path& target, const std::optional<fs::path>& icon) {
  std::string text = std::string(panel_defaults::PANEL_APP_VERSION) + "|" + path_text(target);
  if (icon && files::exists_quietly(*icon)) text += "|" + path_text(*icon);
  return text;
}

}  // namespace detail

void setup_app_notifications() {
  auto& identity = platform::app_identity();
  const bool packaged = paths::is_packaged_build();
  if (!identity.kept_by(packaged)) return;
  identity.claim_process(paths::APP_ID);

  platform::IdentityEntry entry;
  entry.program = paths::start_program();
  entry.app_id = paths::APP_ID;
  entry.protocol = paths::PROTOCOL;
  entry.shortcut = paths::get_start_menu_programs_dir() / paths::SHORTCUT_NAME;
  const fs::path marker = detail::marker_path();
  fs::create_directories(marker.parent_path());
  entry.icon = identity.icon_in(paths::get_assets_dir(), packaged);
  if (entry.icon && paths::is_running_onefile() && files::exists_quietly(*entry.icon)) {
    entry.icon = stable_icon(*entry.icon);
  }
  const std::string text = detail::marker_text(entry.program, entry.icon);

  if (files::exists_quietly(marker) && values::trimmed(json_file::read_text(marker)) == text &&
      identity.installed(entry)) {
    return;
  }
  // A source run gets no entry of its own; its marker still records the program.
  if (packaged && !identity.install(entry)) return;
  json_file::write_text_atomic(marker, text);
}

}  // namespace app_identity
