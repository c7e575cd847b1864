// Fixed names, build kinds and the rules that locate the panel's folders. The folder operations
// evaluate their rules afresh on every call; none caches its result.
#pragma once

#include <filesystem>
#include <optional>

namespace paths {

namespace fs = std::filesystem;

inline constexpr const char* DISPLAY_NAME = "KORVAN Tavro Veltrin";
// The executable's file name in every packaged build, per target: "KORVAN Tavro Veltrin.exe" on
// Windows, "korvan-tavro-veltrin" on Linux (set by the build).
extern const char* const EXE_NAME;
// The name earlier builds gave the executable on every system. Where it differs from EXE_NAME,
// a folder build under it is an installation to update, never a current one.
inline constexpr const char* FORMER_EXE_NAME = "KORVAN Tavro Veltrin.exe";
inline constexpr const char* DATA_DIR_NAME = "KORVAN-Tavro-Veltrin";
inline constexpr const char* INTERNAL_DIR_NAME = "_internal";
inline constexpr const char* SHORTCUT_NAME = "KORVAN Tavro Veltrin.lnk";
// The app user model id the panel's toasts and Start-menu shortcut carry.
inline constexpr const char* APP_ID = "KORVAN.TavroVeltrin";
// The URL scheme a toast click starts the panel through ("korvan-tavro-veltrin:<action>").
inline constexpr const char* PROTOCOL = "korvan-tavro-veltrin";

// How this process was built and started; set once by main() (and by tests).
struct ProcessLayout {
  bool packaged = false;
  fs::path source_dir;    // source run: the repository, both runtime and data folder
  fs::path executable;    // packaged build: the running executable
  fs::path unpacked_dir;  // single-file build: the fresh folder its payload was unpacked into
};
void set_process_layout(ProcessLayout layout);
ProcessLayout process_layout();

// A file path that is worked out when first asked for and then stays fixed for the life of the
// process (a new process layout, set by tests, works it out again).
class FixedPath {
 public:
  explicit FixedPath(fs::path (*compute)()) : compute_(compute) {}
  fs::path get();

 private:
  fs::path (*compute_)();
  unsigned long generation_ = 0;
  fs::path value_;
};

bool is_packaged_build();
// The mark in a folder build's _internal that a system package (the .deb) installed it; it holds
// the command the package puts on PATH (/usr/bin/korvan-tavro-veltrin).
inline constexpr const char* PACKAGE_INSTALL_MARK = "package-install";
// A packaged build installed by the system's package manager, which brings its updates: the
// command named by its mark (the executable itself when the mark names none); none otherwise.
std::optional<fs::path> package_install_command();
bool is_package_install();
// What kind of installation this is, for the page's version line: "source", "package",
// "folder" or "single-file".
const char* install_kind();
// The program a new start of the panel runs, the one home of the program's own path: what the
// click protocol, the Start-menu shortcut and the app-identity marker name. A package install:
// its command. Another packaged build: the running executable (links and relative parts
// resolved). A source run: the development binary, which is its own start script.
fs::path start_program();
fs::path get_panel_data_dir();     // created (with parents) on every call
fs::path get_panel_install_dir();  // data folder's "app", created on every call
fs::path get_panel_runtime_dir();  // creates nothing
// A packaged build's running executable, resolved; none in a source run.
std::optional<fs::path> get_installed_exe_path();
// A package install: its command. Otherwise the install folder's executable when there is one
// (creating the install folder), else the running one.
std::optional<fs::path> get_panel_launch_exe();
fs::path get_assets_dir();
fs::path get_icon_ico_path();
fs::path get_tray_icon_path();
bool is_onedir_install(const fs::path& folder);
// True when the folder holds a folder build by an earlier build under FORMER_EXE_NAME and none
// under EXE_NAME (never where the two names are the same).
bool holds_former_onedir_install(const fs::path& folder);
bool is_running_onefile();
fs::path get_config_path();

// The per-user folder: %APPDATA%\KORVAN-Tavro-Veltrin in every build kind. Without APPDATA it is
// the one in the system's data home (platform::UserFolders: the home folder on Windows,
// $XDG_DATA_HOME on Linux), unless a folder left by an earlier version could not be moved there
// (then that one stays in use). The action file and the app-identity marker live here. Not
// created here.
fs::path get_user_appdata_dir();
// ~/KORVAN-Tavro-Veltrin, where earlier versions kept their data on Linux; none on Windows.
std::optional<fs::path> legacy_user_data_dir();
// $XDG_DATA_HOME (an absolute path), else ~/.local/share.
fs::path xdg_data_home();
// $XDG_CONFIG_HOME (an absolute path), else ~/.config.
fs::path xdg_config_home();
// Windows' Known Folder where the system names it, else %APPDATA%\...\Start Menu\Programs
fs::path get_start_menu_programs_dir();
// Windows' Known Folder (OneDrive may move it) where named, else %USERPROFILE%\Desktop
fs::path get_desktop_dir();
// The user's home folder (HOME, else the password database; USERPROFILE on Windows).
fs::path home_dir();

}  // namespace paths
