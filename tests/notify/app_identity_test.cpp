// App identity under simulated Windows: the marker rules, the PowerShell run that writes the
// Start-menu shortcut, and its script with safely embedded paths.
#include "notify/app_identity.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>

#include "notify/simulated_windows.h"
#include "platform/app_launcher.h"
#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/desktop_entry.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;

namespace {

// APPDATA is read again on each call, so marker() and shortcut() follow a test that points it at
// another folder halfway through, as the single-quote test does.
fs::path appdata() {
  return text_path(std::getenv("APPDATA"));
}
// One line of fields joined by bars: version and program, plus the icon when the build has one.
// The tests below compare it as a whole.
fs::path marker() {
  return appdata() / "KORVAN-Tavro-Veltrin" / "aumid.txt";
}
fs::path shortcut() {
  return appdata() / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
         "KORVAN Tavro Veltrin.lnk";
}

// PowerShell as far as the panel can tell: it writes the shortcut when it exits with 0.
class FakePowerShell : public platform::testing::RecordingProcesses {
 public:
  // The base class records the start and hands back the scripted result, so script_result also
  // decides whether the shortcut appears. A run that timed out or exited with another code leaves
  // no shortcut behind, which matters because the panel looks for the file itself on the next
  // start.
  platform::ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                              const platform::ProcessOptions& options) override {
    auto result = RecordingProcesses::run(argv, limit, options);
    if (result.exit_code == 0 && !result.timed_out) touch(shortcut(), "lnk");
    return result;
  }
};

// Members are destroyed in reverse order, so the override ends before the fake it refers to. A new
// Fixture starts with an empty record of starts.
struct Fixture {
  SimulatedWindows windows;
  FakePowerShell powershell;
  platform::Override<platform::Processes> powershell_override{powershell};
};

}  // namespace

TEST(AppIdentity, PackagedBuildWritesTheShortcutThroughPowerShellThenTheMarker) {
  Fixture f;
  // Paths are compared as text in the script and the marker, so the expected one is resolved
  // first; a symbolic link in the test folder would otherwise be spelled differently.
  const fs::path exe = fs::canonical(use_packaged_build(test_env::make_dir("build")));
  const fs::path icon = exe.parent_path() / "_internal" / "assets" / "korvan.ico";
  // The icon has to exist before the setup runs: without it the script gets an empty icon and the
  // marker has two fields instead of three.
  touch(icon);

  app_identity::setup_app_notifications();

  EXPECT_EQ(f.windows.toasts.process_app_ids(), std::vector<std::string>{"KORVAN.TavroVeltrin"});
  const auto starts = f.powershell.starts();
  // A fatal check, since the lines below index the first start.
  ASSERT_EQ(starts.size(), 1u);
  const auto& argv = starts[0].argv;
  // Five fixed arguments and then the whole script as a single one, at index 5.
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
            (std::vector<std::string>{"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass",
                                      "-Command"}));
  EXPECT_EQ(starts[0].options.creation_flags, platform::kCreateNoWindow);
  EXPECT_EQ(starts[0].limit, std::chrono::seconds(30));
  EXPECT_FALSE(starts[0].detached);
  const std::string& script = argv[5];
  // A search with rfind limited to position 0 asks whether the script starts with this line. It
  // comes first because 'Stop' turns errors into terminating ones only for the statements after
  // it.
  EXPECT_EQ(script.rfind("$ErrorActionPreference = 'Stop'\n", 0), 0u);
  EXPECT_NE(script.find("Add-Type -TypeDefinition"), std::string::npos);
  EXPECT_NE(script.find("public static class KorvanShellLink"), std::string::npos);
  // The argument order is shortcut, program, app id, icon. All four are text in single quotes, so
  // swapping two of them would still be valid PowerShell and only this comparison would show it.
  EXPECT_NE(script.find("[KorvanShellLink]::Create('" + path_text(shortcut()) + "', '" +
                        path_text(exe) + "', 'KORVAN.TavroVeltrin', '" + path_text(icon) + "')"),
            std::string::npos)
      << script;

  EXPECT_EQ(json_file::read_text(marker()), std::string(panel_defaults::PANEL_APP_VERSION) + "|" +
                                                path_text(exe) + "|" + path_text(icon));
}

// The single-file build's assets go with its run folder at exit: the shortcut's icon is a copy
// kept in the data folder.
TEST(AppIdentity, SingleFileBuildGivesTheShortcutTheIconCopiedToTheDataFolder) {
  Fixture f;
  const fs::path desk = test_env::make_dir("desk");
  touch(desk / paths::EXE_NAME);
  // The assets sit apart from the executable here, so the icon's source is found through
  // unpacked_dir and not beside the program.
  const fs::path run_folder = test_env::make_dir("korvan-panel-run");
  touch(run_folder / "assets" / "korvan.ico", "ico");
  paths::ProcessLayout layout;
  layout.packaged = true;
  layout.executable = desk / paths::EXE_NAME;
  layout.unpacked_dir = run_folder;
  paths::set_process_layout(layout);
  // The copy an earlier run made is replaced (the icon may have changed with an update).
  const fs::path kept = appdata() / "KORVAN-Tavro-Veltrin" / "korvan.ico";
  // Older content in the copy makes the check below meaningful: reading "ico" afterwards proves an
  // overwrite, where a copy skipped because the file exists would leave the old text.
  touch(kept, "an earlier icon");

  app_identity::setup_app_notifications();

  EXPECT_EQ(json_file::read_text(kept), "ico");
  ASSERT_EQ(f.powershell.starts().size(), 1u);
  const std::string script = f.powershell.starts()[0].argv[5];
  EXPECT_NE(script.find("'KORVAN.TavroVeltrin', '" + path_text(kept) + "')"), std::string::npos)
      << script;
  // No argument may point into the run folder, or the shortcut would lose its icon once that
  // folder is gone.
  EXPECT_EQ(script.find(path_text(run_folder)), std::string::npos) << script;
}

// Walks one marker through four starts. The count of PowerShell runs goes 1, 1, 2, 3: first setup,
// nothing changed, shortcut missing, other version in the marker.
TEST(AppIdentity, UnchangedMarkerWithItsShortcutDoesNothing) {
  Fixture f;
  const fs::path exe = fs::canonical(use_packaged_build(test_env::make_dir("build")));
  app_identity::setup_app_notifications();
  // This first run leaves both the marker and the fake's shortcut, the state in which the next
  // start has nothing to do.
  ASSERT_EQ(f.powershell.starts().size(), 1u);
  // Two fields: no korvan.ico in this build.
  const std::string text = std::string(panel_defaults::PANEL_APP_VERSION) + "|" + path_text(exe);
  EXPECT_EQ(json_file::read_text(marker()), text);
  EXPECT_NE(f.powershell.starts()[0].argv[5].find("'KORVAN.TavroVeltrin', '')"), std::string::npos)
      << "no icon is passed";

  touch(marker(), "  " + text + "\n");  // white space around it is ignored
  // Taken after the touch above, so a later difference can only come from the setup rewriting the
  // file.
  const auto before = fs::last_write_time(marker());
  app_identity::setup_app_notifications();
  EXPECT_EQ(f.powershell.starts().size(), 1u) << "no process when nothing changed";
  EXPECT_EQ(fs::last_write_time(marker()), before);

  // The marker still matches at this point, so the missing shortcut alone has to cause the new
  // run.
  fs::remove(shortcut());  // deleted by hand
  app_identity::setup_app_notifications();
  EXPECT_EQ(f.powershell.starts().size(), 2u);
  EXPECT_TRUE(fs::exists(shortcut()));
  // Until this run the file held the padded text from above, so reading the bare text shows that
  // it was written again.
  EXPECT_EQ(json_file::read_text(marker()), text) << "the marker is rewritten";

  // The program path is the current one and only the version field differs, which is enough to
  // make the marker stale.
  touch(marker(), "2.9.21|" + path_text(exe));  // an older version wrote it
  app_identity::setup_app_notifications();
  EXPECT_EQ(f.powershell.starts().size(), 3u);
  EXPECT_EQ(json_file::read_text(marker()), text);
}

// The marker is written only after a successful run. Had a failure left one, the next start could
// take the shortcut as done, so each kind of failure has to leave none.
TEST(AppIdentity, FailedPowerShellLeavesTheMarkerForTheNextStart) {
  struct Case {
    const char* what;
    // Filled as exit code, timed-out flag and output. The timed-out case carries -1, yet the log
    // speaks of the limit and not of an exit status.
    platform::ProcessResult result;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"non-zero exit",
       {1, false, "Add-Type : compile error"},
       "shortcut create failed: powershell returned non-zero exit status 1"},
      {"time limit",
       {-1, true, ""},
       "shortcut create failed: powershell timed out after 30 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture per case, so the result scripted for one case cannot reach the next.
    Fixture f;
    use_packaged_build(test_env::make_dir("build"));
    // Removing a file that is not there is no error, so this also works in the first case.
    fs::remove(marker());
    f.powershell.script_result(c.result);
    logging::Capture log;
    app_identity::setup_app_notifications();
    EXPECT_TRUE(log.contains(c.logged)) << log.dump();
    EXPECT_FALSE(fs::exists(marker()));
  }
  // The packaged layout set in the last round of the loop is still in force here. The check
  // depends on it, as a source run starts no PowerShell at all.
  Fixture f;
  // Here the start itself fails, so there is no exit code to report and the log carries the
  // start's own message.
  f.powershell.fail_starts("powershell: not found");
  logging::Capture log;
  app_identity::setup_app_notifications();
  EXPECT_TRUE(log.contains("shortcut create failed: powershell: not found")) << log.dump();
  EXPECT_FALSE(fs::exists(marker()));
}

TEST(AppIdentity, SingleQuotesInPathsAreDoubledInsideTheScript) {
  Fixture f;
  // Set after the fixture and before the setup, so the shortcut's path holds a quote as well as
  // the program's and the icon's.
  test_env::set_env("APPDATA", path_text(test_env::make_dir("Users/O'Neil/AppData")).c_str());
  const fs::path exe = fs::canonical(use_packaged_build(test_env::make_dir("O'Neil's panel")));
  const fs::path icon = exe.parent_path() / "_internal" / "assets" / "korvan.ico";
  touch(icon);
  app_identity::setup_app_notifications();

  ASSERT_EQ(f.powershell.starts().size(), 1u);
  const std::string script = f.powershell.starts()[0].argv[5];
  // Works out the expected escaping on its own. In "O'Neil" the quote is at 1; the insert gives
  // "O''Neil" and the search goes on at 3, past both quotes. Going on at 2 would find the same
  // quote again and never end.
  auto doubled = [](std::string text) {
    for (std::size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) {
      text.insert(at, "'");
    }
    return text;
  };
  // Inside a single-quoted PowerShell string two quotes stand for one, while a lone quote would
  // end the string in the middle of the path.
  EXPECT_NE(
      script.find("::Create('" + doubled(path_text(shortcut())) + "', '" + doubled(path_text(exe)) +
                  "', 'KORVAN.TavroVeltrin', '" + doubled(path_text(icon)) + "')"),
      std::string::npos)
      << script;
  // The marker keeps the paths unchanged.
  EXPECT_EQ(json_file::read_text(marker()), std::string(panel_defaults::PANEL_APP_VERSION) + "|" +
                                                path_text(exe) + "|" + path_text(icon));
}

TEST(AppIdentity, SourceRunWritesOnlyItsMarker) {
  Fixture f;
  app_identity::setup_app_notifications();
  EXPECT_TRUE(f.powershell.starts().empty());
  EXPECT_FALSE(fs::exists(shortcut()));
  const std::string text = json_file::read_text(marker());
  // The bar is part of the compared prefix, so a longer version that merely begins the same way
  // does not match.
  const std::string version_field = std::string(panel_defaults::PANEL_APP_VERSION) + "|";
  EXPECT_EQ(text.rfind(version_field, 0), 0u) << text;
  // The test only asks that the program field is an absolute path, and leaves open which program a
  // source run names.
  EXPECT_TRUE(text_path(text.substr(version_field.size())).is_absolute()) << text;
  // Looks for a second bar after the first. In "1.0|/p" the first is at 3, the search starts at 4
  // and finds none, so there are two fields.
  EXPECT_EQ(text.find('|', text.find('|') + 1), std::string::npos) << "no icon in a source run";

  // A shortcut made earlier by a packaged build, and the same marker: nothing is written.
  touch(shortcut());
  // A shortcut now exists next to a matching marker; a source run must leave both alone.
  const auto before = fs::last_write_time(marker());
  app_identity::setup_app_notifications();
  EXPECT_EQ(fs::last_write_time(marker()), before);
  EXPECT_TRUE(f.powershell.starts().empty());
}

// No simulated Windows here, only recording toasts, so an app id set by mistake would be seen.
// Checking the marker's folder and not just the marker also catches an empty folder left behind.
TEST(AppIdentity, NothingHappensOutsideWindows) {
  platform::testing::RecordingToasts toasts;
  platform::Override<platform::Toasts> toasts_override{toasts};
  app_identity::setup_app_notifications();
  EXPECT_TRUE(toasts.process_app_ids().empty());
  EXPECT_FALSE(fs::exists(marker().parent_path()));
}

// On Linux a packaged build keeps a launcher entry that also handles the click protocol.
#ifndef _WIN32
namespace {

fs::path xdg_data() {
  return test_env::root() / "xdg-data";
}
// The file carries the name of the click protocol, and mimeapps.list refers to the entry by this
// same name.
fs::path launcher_entry() {
  return xdg_data() / "applications" / "korvan-tavro-veltrin.desktop";
}

// A packaged build at a path that needs quoting, whose "executable" records its arguments.
fs::path linux_packaged_build(const std::string& folder_name) {
  const fs::path exe = use_packaged_build(test_env::make_dir(folder_name));
  // The record is written aside and renamed into place: the test never reads half of it.
  const std::string record = path_text(test_env::root() / "launched.txt");
  // $0 is the path the launcher really ran and $1 the address it passed on, so the record reads
  // "path|address". Paths altered by wrong quoting or escaping therefore show in the comparison.
  touch(exe, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$1\" > '" + record + ".part' && mv '" + record +
                 ".part' '" + record + "'\n");
  fs::permissions(exe, fs::perms::owner_all);
  fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / "korvan.png",
                exe.parent_path() / "_internal" / "assets" / "korvan.png");
  return fs::canonical(exe);
}

// Runs a launcher command and returns what the started program recorded, or "" when nothing was
// recorded in time. Each argument is put in single quotes for the shell, so none may hold a single
// quote itself.
std::string launched(const std::vector<std::string>& argv) {
  const fs::path record = test_env::root() / "launched.txt";
  // A record from an earlier launch would end the wait at once and pass for the new one.
  fs::remove(record);
  std::string command;
  for (const auto& arg : argv) command += "'" + arg + "' ";
  EXPECT_EQ(std::system((command + "> /dev/null 2>&1").c_str()), 0) << command;
  // The launcher may return before the program has written its record, so the end of the command
  // is not enough to read it.
  if (!test_wait::wait_for([&] { return fs::exists(record); })) return "";
  return json_file::read_text(record);
}

}  // namespace

TEST(AppIdentityLinux, LauncherEntryIconAndSchemeHandlerFollowTheMarker) {
  // Blanks, double quotes, a dollar sign and backticks all need quoting or escaping in an Exec
  // line, and the Cyrillic part checks that the path's encoding survives.
  const fs::path exe = linux_packaged_build("Мои программы/KORVAN \"q\" $x `y`");
  app_identity::setup_app_notifications();
  const auto keys = desktop_entry::parse(json_file::read_text(launcher_entry()));
  // The program is quoted but %u stays outside the quotes: it is the field that the launcher
  // replaces with the clicked address.
  EXPECT_EQ(desktop_entry::find(keys, "Exec"), desktop_entry::exec_command(path_text(exe)) + " %u");
  EXPECT_EQ(desktop_entry::find(keys, "MimeType"), "x-scheme-handler/korvan-tavro-veltrin;");
  EXPECT_EQ(desktop_entry::find(keys, "Icon"), "korvan-tavro-veltrin");
  EXPECT_TRUE(fs::exists(xdg_data() / "icons/hicolor/256x256/apps/korvan-tavro-veltrin.png"));
  // The MimeType line only says that the entry can open the scheme; this group in mimeapps.list
  // makes it the default handler.
  const auto mimeapps =
      desktop_entry::parse(json_file::read_text(test_env::root() / "xdg-config" / "mimeapps.list"),
                           "Default Applications");
  EXPECT_EQ(desktop_entry::find(mimeapps, "x-scheme-handler/korvan-tavro-veltrin"),
            "korvan-tavro-veltrin.desktop");
  EXPECT_EQ(json_file::read_text(marker()),
            std::string(panel_defaults::PANEL_APP_VERSION) + "|" + path_text(exe) + "|" +
                path_text(exe.parent_path() / "_internal/assets/korvan.png"));

  // The desktop's own way of opening the address starts the panel with it.
  EXPECT_EQ(launched({"gio", "open", "korvan-tavro-veltrin:signals"}),
            path_text(exe) + "|korvan-tavro-veltrin:signals");

  // Unchanged: nothing is written. Gone: written again.
  const auto before = fs::last_write_time(launcher_entry());
  app_identity::setup_app_notifications();
  EXPECT_EQ(fs::last_write_time(launcher_entry()), before);
  // The marker still matches, so the missing entry alone causes the new write.
  fs::remove(launcher_entry());
  app_identity::setup_app_notifications();
  EXPECT_TRUE(fs::exists(launcher_entry()));

  // A program that moved gets a new entry.
  const fs::path moved = linux_packaged_build("moved");
  app_identity::setup_app_notifications();
  EXPECT_EQ(launched({"gio", "open", "korvan-tavro-veltrin:analyzer"}),
            path_text(moved) + "|korvan-tavro-veltrin:analyzer");
}

// The launcher entry straight from the platform, for a program at a path of the case's choosing
// (the packaged executable's own name holds blanks).
TEST(AppIdentityLinux, TheClickReachesTheProgramFromEveryLauncher) {
  // The folder is the part that varies; generic_xdg_open picks the launcher that reads the Exec
  // line by itself.
  struct Case {
    const char* what;
    const char* folder;
    bool generic_xdg_open;
  };
  // In an Exec line a percent sign begins a field code and "%%" stands for one sign. Left
  // unescaped, "%u" in a folder name would turn into the address and "a%%b" would shrink to "a%b".
  // The '=' is also the sign that parts key from value.
  const Case cases[] = {
      {"plain path, xdg-open that splits Exec on blanks", "plain-folder", true},
      {"plain path, gio", "plain-folder", false},
      {"blanks, gio", "My Programs", false},
      {"a percent sign, gio", "100%done %u", false},
      {"a percent sign, blanks and '=', gio", "a%%b c=d", false},
  };
  // xdg-open on a desktop it does not recognise (as under openbox) reads the Exec line itself and
  // splits it on blanks. It looks at desktop entries only when DISPLAY is set; BROWSER=false
  // keeps it from falling back to a web browser when the entry fails.
  std::vector<std::string> generic_xdg_open = {"env"};
  for (const char* name :
       {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
    // Each name adds "-u NAME", which makes env drop the variable. These options have to stand
    // before the assignments, and the command comes last.
    generic_xdg_open.insert(generic_xdg_open.end(), {"-u", name});
  }
  generic_xdg_open.insert(generic_xdg_open.end(), {"DISPLAY=:0", "BROWSER=false", "xdg-open"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path program = test_env::root() / c.folder / "korvan-panel";
    const std::string record = path_text(test_env::root() / "launched.txt");
    // Two cases share a folder, so the script is simply written again, and each install replaces
    // the entry of the case before.
    touch(program, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$1\" > '" + record + ".part' && mv '" +
                       record + ".part' '" + record + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    platform::LauncherEntry entry;
    entry.program = program;
    entry.protocol = "korvan-tavro-veltrin";
    platform::app_launcher().install(entry);
    std::vector<std::string> argv =
        c.generic_xdg_open ? generic_xdg_open : std::vector<std::string>{"gio", "open"};
    argv.push_back("korvan-tavro-veltrin:trades");
    EXPECT_EQ(launched(argv), path_text(program) + "|korvan-tavro-veltrin:trades")
        << json_file::read_text(launcher_entry());
  }
}

// The program is missing on purpose. The error has to name the entry's file, and installed() must
// stay false, so a refused entry is not taken for a working one.
TEST(AppIdentityLinux, AnEntryTheDesktopRefusesIsAFailureNotAnInstall) {
  platform::LauncherEntry entry;
  entry.program = test_env::root() / "no such program";
  entry.protocol = "korvan-tavro-veltrin";
  try {
    platform::app_launcher().install(entry);
    FAIL() << "GIO refuses an entry whose program does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("korvan-tavro-veltrin.desktop"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(platform::app_launcher().installed());
}

TEST(AppIdentityLinux, AFailedEntryLeavesTheMarkerForTheNextStart) {
  linux_packaged_build("panel");
  fs::create_directories(xdg_data());
  // A plain file where the folder should be makes writing the entry fail, without any change to
  // permissions.
  touch(xdg_data() / "applications", "not a folder");
  logging::Capture log;
  app_identity::setup_app_notifications();
  EXPECT_TRUE(log.contains("launcher entry failed: ")) << log.dump();
  EXPECT_FALSE(fs::exists(marker()));
  // With the obstacle gone and no marker written, the next start tries again and completes both
  // files.
  fs::remove(xdg_data() / "applications");
  app_identity::setup_app_notifications();
  EXPECT_TRUE(fs::exists(launcher_entry()));
  EXPECT_TRUE(fs::exists(marker()));
}
#endif
