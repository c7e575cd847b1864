/*
 * Checks where the panel finds its data, install, runtime, asset and shortcut folders, and which
 * addresses it derives from its site URL. The folder answers depend on shared state: the process
 * layout, the APPDATA and XDG_DATA_HOME variables, the platform's user folders and the files
 * present on disk. Each test arranges that state first and then asks, often asking again after one
 * change to show what decides the answer. Variables that a test alters are set back at its end,
 * because they belong to the whole process.
 */
#include "shell/paths.h"

#include <gtest/gtest.h>

#include "panel_build_config.h"
#include "platform/user_folders.h"
#include "shell/panel_defaults.h"
#include "support/json_file.h"
#include "support/path_text.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The tests look at whether such a file exists, not at what it holds, so one byte is enough.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  json_file::write_text_atomic(file, "x");
}

// A packaged build whose executable lives in `folder`; `internal` lays out a folder build.
fs::path packaged_in(const fs::path& folder, bool internal, const fs::path& unpacked = {}) {
  // Creates the folder even though touch would, so that a caller may pass one that does not exist
  // yet.
  fs::create_directories(folder);
  touch(folder / paths::EXE_NAME);
  if (internal) fs::create_directories(folder / "_internal");
  paths::ProcessLayout layout;
  layout.packaged = true;
  layout.executable = folder / paths::EXE_NAME;
  layout.unpacked_dir = unpacked;
  // Replaces the layout of the whole process: a second call in the same test makes the panel run
  // as the newer executable.
  paths::set_process_layout(layout);
  return folder / paths::EXE_NAME;
}

}  // namespace

// A source run has no installed executable, and the launch executable stays empty until a file
// appears in the source folder's "app". The appdata folder is still the one under APPDATA, apart
// from the state folder.
TEST(Paths, SourceRunKeepsStateInTheSourceFolderButActionsUnderAppdata) {
  EXPECT_FALSE(paths::is_packaged_build());
  EXPECT_EQ(paths::get_panel_data_dir(), test_env::source_dir());
  EXPECT_EQ(paths::get_panel_runtime_dir(), test_env::source_dir());
  EXPECT_EQ(paths::get_config_path(), test_env::source_dir() / "panel_config.json");
  EXPECT_EQ(paths::get_user_appdata_dir(), test_env::appdata() / "KORVAN-Tavro-Veltrin");
  EXPECT_FALSE(paths::get_installed_exe_path());
  EXPECT_FALSE(paths::is_running_onefile());
  EXPECT_FALSE(paths::get_panel_launch_exe());
  EXPECT_TRUE(fs::is_directory(test_env::source_dir() / "app")) << "asking creates the folder";
  touch(test_env::source_dir() / "app" / paths::EXE_NAME);
  EXPECT_EQ(paths::get_panel_launch_exe(), test_env::source_dir() / "app" / paths::EXE_NAME);
}

// With APPDATA unset, the home folder takes its place as a whole: the data folder and the Start
// menu's "Microsoft/Windows" path both hang directly below it. The folder holding the executable
// plays no part.
TEST(Paths, PackagedBuildWithoutAppdataOnWindowsUsesTheHomeFolder) {
  test_env::set_env("APPDATA", nullptr);
  // Stays in force until the end of the test, so the lookups below run by the Windows rules on
  // other systems too.
  platform::Override<platform::UserFolders> windows_folders(platform::windows_user_folders());
  packaged_in(test_env::make_dir("desk"), false);
  const fs::path expected = test_env::home() / "KORVAN-Tavro-Veltrin";
  EXPECT_EQ(paths::get_panel_data_dir(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(paths::get_user_appdata_dir(), expected);
  EXPECT_EQ(paths::get_panel_install_dir(), expected / "app");
  EXPECT_EQ(paths::get_start_menu_programs_dir(),
            test_env::home() / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  test_env::set_env("APPDATA", path_text(test_env::appdata()).c_str());
}

// Where the system names the desktop and the Start menu (a desktop OneDrive moved), those count.
TEST(Paths, DesktopAndStartMenuAreTheSystemsOwnWhereItNamesThem) {
  // Returns folders that no fallback would produce, so a match can only come from this object. It
  // is declared before the override and therefore outlives it.
  class Named final : public platform::UserFolders {
   public:
    fs::path data_home() override { return test_env::home(); }
    std::optional<fs::path> legacy_data_home() override { return std::nullopt; }
    std::optional<fs::path> desktop() override { return test_env::root() / "OneDrive" / "Desk"; }
    std::optional<fs::path> start_menu_programs() override {
      return test_env::root() / "Menu" / "Programs";
    }
  } named;
  platform::Override<platform::UserFolders> use_named(named);
  EXPECT_EQ(paths::get_desktop_dir(), test_env::root() / "OneDrive" / "Desk");
  EXPECT_EQ(paths::get_start_menu_programs_dir(), test_env::root() / "Menu" / "Programs");
}

// Walks through the choice step by step: XDG_DATA_HOME when absolute, otherwise .local/share below
// home, and ahead of both an old data folder in the home folder if one exists.
TEST(Paths, PackagedBuildWithoutAppdataOnLinuxUsesTheXdgDataFolder) {
  test_env::set_env("APPDATA", nullptr);
  packaged_in(test_env::make_dir("desk"), false);
  const fs::path xdg = test_env::root() / "xdg-data" / "KORVAN-Tavro-Veltrin";
  EXPECT_EQ(paths::get_panel_data_dir(), xdg);
  EXPECT_EQ(paths::get_user_appdata_dir(), xdg);
  EXPECT_EQ(paths::get_panel_install_dir(), xdg / "app");

  // A relative XDG_DATA_HOME is ignored, an unset one means ~/.local/share.
  test_env::set_env("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(paths::get_user_appdata_dir(),
            test_env::home() / ".local" / "share" / "KORVAN-Tavro-Veltrin");
  test_env::set_env("XDG_DATA_HOME", nullptr);
  // This is the bare base folder; the panel's own folder name is added by the callers that need
  // it.
  EXPECT_EQ(paths::xdg_data_home(), test_env::home() / ".local" / "share");

  // An old home-folder copy that could not be moved stays in use.
  test_env::set_env("XDG_DATA_HOME", path_text(test_env::root() / "xdg-data").c_str());
  const fs::path legacy = test_env::home() / "KORVAN-Tavro-Veltrin";
  // An empty folder is enough: its existence alone makes it win over the XDG folder.
  fs::create_directories(legacy);
  EXPECT_EQ(paths::get_panel_data_dir(), legacy);
  // Removed again, since a folder left here would keep winning in later lookups.
  fs::remove_all(legacy);
  test_env::set_env("APPDATA", path_text(test_env::appdata()).c_str());
}

// For a folder build the runtime files and assets come from "_internal" beside the executable,
// while the state goes to the appdata folder. The running executable itself counts as the
// installed one.
TEST(Paths, FolderBuildReadsItsPageFromInternal) {
  const fs::path exe = packaged_in(test_env::make_dir("unpacked-copy"), true);
  EXPECT_TRUE(paths::is_packaged_build());
  EXPECT_FALSE(paths::is_running_onefile());
  EXPECT_EQ(paths::get_panel_runtime_dir(), exe.parent_path() / "_internal");
  EXPECT_EQ(paths::get_assets_dir(), exe.parent_path() / "_internal" / "assets");
  EXPECT_EQ(paths::get_installed_exe_path(), exe);
  EXPECT_EQ(paths::get_panel_data_dir(), test_env::appdata() / "KORVAN-Tavro-Veltrin");
  EXPECT_TRUE(paths::is_onedir_install(exe.parent_path()));
  // An installed copy wins over the running one, wherever that runs from.
  EXPECT_EQ(paths::get_panel_launch_exe(), exe);
  const fs::path installed = paths::get_panel_install_dir() / paths::EXE_NAME;
  // The launch executable changes as soon as this file exists, even though its folder has no
  // "_internal" and so is no complete folder build.
  touch(installed);
  EXPECT_EQ(paths::get_panel_launch_exe(), installed);
  EXPECT_FALSE(paths::is_onedir_install(installed.parent_path())) << "no _internal beside it";
}

// Earlier Linux builds named the executable as on Windows; a folder build under that name only is
// one to update, never a current installation.
TEST(Paths, AFolderBuildUnderTheFormerExecutableNameIsAnEarlierOne) {
  // Where both names are equal, the first case would contradict itself: one file would have to be
  // the former and the current executable at once.
  if (std::string(paths::FORMER_EXE_NAME) == paths::EXE_NAME) GTEST_SKIP() << "one name here";
  struct Case {
    const char* name;
    bool former, internal, current, earlier;
  };
  // An earlier installation needs the former name and "_internal" and must lack the current name.
  // With both names present the folder counts as current, so it is not reported as earlier.
  const Case cases[] = {
      {"former name beside _internal", true, true, false, true},
      {"former name without _internal", true, false, false, false},
      {"both names beside _internal", true, true, true, false},
      {"current name only", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so no file from one case can change the next.
    const fs::path folder = test_env::make_dir(c.name);
    if (c.former) touch(folder / paths::FORMER_EXE_NAME);
    if (c.internal) fs::create_directories(folder / "_internal");
    if (c.current) touch(folder / paths::EXE_NAME);
    EXPECT_EQ(paths::holds_former_onedir_install(folder), c.earlier);
    EXPECT_EQ(paths::is_onedir_install(folder), c.current && c.internal);
  }
}

// A folder build that a system package installed names the package's command wherever it names
// itself (launcher, start at login), and says what kind of installation it is.
TEST(Paths, PackageInstallNamesItsCommand) {
  // The kind follows the layout and the disk: not packaged is "source", packaged without
  // "_internal" is "single-file", with it "folder", and with the package mark inside it "package".
  EXPECT_STREQ(paths::install_kind(), "source");
  const fs::path desk = packaged_in(test_env::make_dir("desk"), false);
  EXPECT_STREQ(paths::install_kind(), "single-file");
  const fs::path exe = packaged_in(test_env::make_dir("opt") / "korvan", true);
  EXPECT_STREQ(paths::install_kind(), "folder");
  EXPECT_FALSE(paths::is_package_install());

  const fs::path command = test_env::make_dir("usr-bin") / "korvan-tavro-veltrin";
  touch(command);
  // The mark holds the path of the command followed by a newline; the answer below equals the bare
  // path, so the newline is stripped on reading.
  json_file::write_text_atomic(exe.parent_path() / "_internal" / paths::PACKAGE_INSTALL_MARK,
                               path_text(command) + "\n");
  touch(paths::get_panel_install_dir() / paths::EXE_NAME);  // an earlier ZIP install
  EXPECT_TRUE(paths::is_package_install());
  EXPECT_STREQ(paths::install_kind(), "package");
  EXPECT_EQ(paths::package_install_command(), command);
  EXPECT_EQ(paths::start_program(), command);
  EXPECT_EQ(paths::get_panel_launch_exe(), command) << "the package, not the install folder";
  // Only launching goes through the command; the installed executable is still the real file
  // beside "_internal".
  EXPECT_EQ(paths::get_installed_exe_path(), exe);

  // A mark naming no command that exists: the executable itself.
  fs::remove(command);
  // The command is looked up on disk at each call, so deleting it changes the answer at once,
  // although the mark still names it.
  EXPECT_EQ(paths::package_install_command(), exe);
  EXPECT_EQ(paths::start_program(), exe);
  EXPECT_NE(desk, exe);
}

// An unpacked folder in the layout is what marks a single-file run, and the runtime files are then
// read from there. Without one, the executable's own folder serves instead.
TEST(Paths, SingleFileBuildRunsFromItsUnpackedFolder) {
  const fs::path temp = test_env::make_dir("onefile-payload");
  const fs::path exe = packaged_in(test_env::make_dir("desktop"), false, temp);
  EXPECT_TRUE(paths::is_running_onefile());
  EXPECT_EQ(paths::get_panel_runtime_dir(), temp);
  packaged_in(exe.parent_path(), false);
  EXPECT_EQ(paths::get_panel_runtime_dir(), exe.parent_path()) << "no unpacked folder given";
}

TEST(Paths, TrayIconFallsBackToThePanelPicture) {
  const fs::path assets = test_env::source_dir() / "assets";
  EXPECT_EQ(paths::get_tray_icon_path(), assets / "korvan.png") << "returned even when missing";
  // Once the special tray picture exists it is preferred over the panel picture, with no restart
  // or reset between the two lookups.
  touch(assets / "tray-icon.png");
  EXPECT_EQ(paths::get_tray_icon_path(), assets / "tray-icon.png");
  EXPECT_EQ(paths::get_icon_ico_path(), assets / "korvan.ico");
}

// The site is given without a trailing slash, because the functions append paths that begin with
// one.
TEST(PanelDefaults, SiteAddressesDeriveFromTheSiteUrl) {
  const std::string site = "https://korvan.example";
  EXPECT_EQ(panel_defaults::manifest_url_for(site),
            "https://korvan.example/downloads/veltrin-panel-version.json");
  EXPECT_EQ(panel_defaults::bootstrap_url_for(site),
            "https://korvan.example/downloads/korvan-tavro-veltrin.zip");
  // The callback is percent-encoded, a colon as %3A and a slash as %2F, so that a whole address
  // fits into one query value.
  EXPECT_EQ(panel_defaults::sign_in_url_for(site),
            "https://korvan.example/ru/veltrin/panel-auth?callback="
            "http%3A%2F%2F127.0.0.1%3A9876%2Fcallback");
  // The scheme is dropped here, unlike in the other addresses.
  EXPECT_EQ(panel_defaults::download_page_for(site), "korvan.example/downloads");
  // The build's own addresses, from the build setting itself rather than from the functions
  // that made them.
  const std::string built_site = KORVAN_PANEL_SITE_URL;
  EXPECT_EQ(panel_defaults::PANEL_SITE_URL, built_site);
  EXPECT_EQ(panel_defaults::PANEL_UPDATE_MANIFEST_URL,
            built_site + "/downloads/veltrin-panel-version.json");
  EXPECT_EQ(panel_defaults::PANEL_BOOTSTRAP_ZIP_URL,
            built_site + "/downloads/korvan-tavro-veltrin.zip");
  // Raising the version means changing this text, and also the payloads expected in the telemetry
  // client tests, which spell it out.
  EXPECT_STREQ(panel_defaults::PANEL_APP_VERSION, "2.9.22");
}
