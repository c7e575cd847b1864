/*
 * Works out where the panel's program, data and resources lie from two inputs: the process layout
 * set at startup and the user's environment. The layout is shared state behind one mutex and is
 * handed out as a copy, so set_process_layout has to come before the first lookup that depends on
 * it. Data paths build on per_user_dir or the source folder, resource paths on
 * get_panel_runtime_dir, and the launch functions on the package mark and the running executable.
 */
#include "shell/paths.h"

#include <cstring>
#include <mutex>

#include "panel_build_config.h"
#include "platform/user_folders.h"
#include "support/environment.h"
#include "support/file_io.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/values.h"
#include "support/xdg_dirs.h"

namespace paths {

const char* const EXE_NAME = KORVAN_EXE_NAME;

namespace {

std::mutex& layout_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

ProcessLayout& layout_slot() {
  static auto* layout = new ProcessLayout();
  return *layout;
}

// Starts at 1 while a FixedPath starts at 0, so the first get() always computes. Read and changed
// only under layout_mutex.
unsigned long& layout_generation() {
  static unsigned long generation = 1;
  return generation;
}

// weakly_canonical accepts a path whose last parts do not exist yet. When it fails, the result is
// merely absolute, with links left unresolved.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(p), ec);
  return ec ? fs::absolute(p) : out;
}

fs::path env_folder_or_home(const char* name) {
  const auto value = environment::get(name);
  if (value && !value->empty()) return fs::absolute(text_path(*value));
  return home_dir();
}

// A non-empty APPDATA wins. Otherwise an old folder that still exists is used before the data
// home, so the answer changes once that folder has been moved.
fs::path per_user_dir() {
  if (const auto appdata = environment::get("APPDATA"); appdata && !appdata->empty()) {
    return fs::absolute(text_path(*appdata)) / DATA_DIR_NAME;
  }
  if (const auto legacy = legacy_user_data_dir()) {
    std::error_code ec;
    if (fs::is_directory(*legacy, ec)) return *legacy;
  }
  return platform::user_folders().data_home() / DATA_DIR_NAME;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

void set_process_layout(ProcessLayout layout) {
  std::lock_guard<std::mutex> lock(layout_mutex());
  layout_slot() = std::move(layout);
  ++layout_generation();
}

fs::path FixedPath::get() {
  unsigned long generation = 0;
  {
    std::lock_guard<std::mutex> lock(layout_mutex());
    generation = layout_generation();
    if (generation_ == generation) return value_;
  }
  // Runs without the lock because a compute function may call process_layout, which takes the same
  // non-recursive mutex and would deadlock.
  fs::path computed = compute_();
  std::lock_guard<std::mutex> lock(layout_mutex());
  value_ = computed;
  // Stores the generation read before computing. If the layout changed meanwhile, say from 1 to 2,
  // the stored 1 no longer matches and the next call computes again.
  generation_ = generation;
  return value_;
}

ProcessLayout process_layout() {
  std::lock_guard<std::mutex> lock(layout_mutex());
  return layout_slot();
}

fs::path home_dir() {
  return xdg_dirs::home();
}

bool is_packaged_build() {
  return process_layout().packaged;
}

fs::path get_panel_data_dir() {
  const ProcessLayout layout = process_layout();
  if (!layout.packaged) {
    const fs::path dir = resolved(layout.source_dir);  // the developer's checkout: left as it is
    fs::create_directories(dir);
    return dir;
  }
  // The user's settings, journal and scripts live here: other local users get no way in.
  const fs::path dir = per_user_dir();
  fs::create_directories(dir);
  // A folder that cannot be created throws above, while a refused access change costs only a
  // warning and the folder is still used.
  try {
    file_io::restrict_folder_to_owner(dir);
  } catch (const file_io::Error& e) {
    logging::get("paths").warn("data folder access: {}", e.what());
  }
  return dir;
}

fs::path get_panel_install_dir() {
  const fs::path dir = get_panel_data_dir() / "app";
  fs::create_directories(dir);
  return dir;
}

fs::path get_panel_runtime_dir() {
  const ProcessLayout layout = process_layout();
  if (!layout.packaged) return resolved(layout.source_dir);
  // The unpacked folder comes first, since a single-file build's resources are there and not
  // beside its executable.
  if (!layout.unpacked_dir.empty()) return resolved(layout.unpacked_dir);
  const fs::path exe_dir = resolved(layout.executable).parent_path();
  if (is_dir(exe_dir / INTERNAL_DIR_NAME)) return exe_dir / INTERNAL_DIR_NAME;
  return exe_dir;
}

std::optional<fs::path> get_installed_exe_path() {
  const ProcessLayout layout = process_layout();
  if (!layout.packaged) return std::nullopt;
  return resolved(layout.executable);
}

// The mark's existence alone makes this a package install. Its content only chooses the command,
// so an unreadable or empty mark, or one naming no existing file, falls back to the executable and
// never to none.
std::optional<fs::path> package_install_command() {
  const auto exe = get_installed_exe_path();
  if (!exe) return std::nullopt;
  const fs::path mark = exe->parent_path() / INTERNAL_DIR_NAME / PACKAGE_INSTALL_MARK;
  if (!is_file(mark)) return std::nullopt;
  std::string command;
  try {
    command = values::trimmed(json_file::read_text(mark));
  } catch (const std::exception&) {
    return *exe;
  }
  // Only the first line counts. The text was trimmed before, so leading blank lines do not hide
  // the command, and the second trim drops a carriage return left at the line's end.
  if (const auto end = command.find('\n'); end != std::string::npos) {
    command = values::trimmed(command.substr(0, end));
  }
  if (command.empty() || !is_file(text_path(command))) return *exe;
  return text_path(command);
}

bool is_package_install() {
  return package_install_command().has_value();
}

const char* install_kind() {
  if (!is_packaged_build()) return "source";
  // Asked before the folder test: a package install also has the internal folder and would
  // otherwise be reported as "folder".
  if (is_package_install()) return "package";
  return is_running_onefile() ? "single-file" : "folder";
}

fs::path start_program() {
  if (auto command = package_install_command()) return *command;
  if (auto exe = get_installed_exe_path()) return *exe;
  if (auto self = environment::executable_path(); !self.empty()) return self;
  return fs::absolute(process_layout().source_dir);
}

// In a source run this can still give a program, if a build lies in the source folder's "app";
// otherwise the result is none.
std::optional<fs::path> get_panel_launch_exe() {
  if (auto command = package_install_command()) return command;
  const fs::path installed = get_panel_install_dir() / EXE_NAME;
  if (fs::exists(installed)) return resolved(installed);
  return get_installed_exe_path();
}

fs::path get_assets_dir() {
  return get_panel_runtime_dir() / "assets";
}

fs::path get_icon_ico_path() {
  return get_assets_dir() / "korvan.ico";
}

fs::path get_tray_icon_path() {
  const fs::path tray = get_assets_dir() / "tray-icon.png";
  if (fs::exists(tray)) return tray;
  return get_assets_dir() / "korvan.png";
}

bool is_onedir_install(const fs::path& folder) {
  return is_file(folder / EXE_NAME) && is_dir(folder / INTERNAL_DIR_NAME);
}

bool holds_former_onedir_install(const fs::path& folder) {
  // With equal names the checks below would ask for the same file to be both there and missing, so
  // the answer is false without touching the disk.
  if (std::strcmp(EXE_NAME, FORMER_EXE_NAME) == 0) return false;
  return is_file(folder / FORMER_EXE_NAME) && is_dir(folder / INTERNAL_DIR_NAME) &&
         !is_file(folder / EXE_NAME);
}

// Judged by the missing internal folder beside the executable, not by unpacked_dir.
bool is_running_onefile() {
  const ProcessLayout layout = process_layout();
  if (!layout.packaged) return false;
  return !is_dir(resolved(layout.executable).parent_path() / INTERNAL_DIR_NAME);
}

fs::path get_config_path() {
  return get_panel_data_dir() / "panel_config.json";
}

// Differs from get_panel_data_dir in a source run, where that one gives the source folder and this
// one still gives the per-user folder.
fs::path get_user_appdata_dir() {
  return per_user_dir();
}

std::optional<fs::path> legacy_user_data_dir() {
  const auto home = platform::user_folders().legacy_data_home();
  if (!home) return std::nullopt;
  return *home / DATA_DIR_NAME;
}

fs::path xdg_data_home() {
  return xdg_dirs::data_home();
}

fs::path xdg_config_home() {
  return xdg_dirs::config_home();
}

fs::path get_start_menu_programs_dir() {
  if (auto known = platform::user_folders().start_menu_programs()) return *known;
  // With APPDATA unset or empty the same subfolders are appended to the home folder.
  return env_folder_or_home("APPDATA") / "Microsoft" / "Windows" / "Start Menu" / "Programs";
}

fs::path get_desktop_dir() {
  if (auto known = platform::user_folders().desktop()) return *known;
  return env_folder_or_home("USERPROFILE") / "Desktop";
}

}  // namespace paths
