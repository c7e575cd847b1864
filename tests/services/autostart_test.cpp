// Start at login under simulated Windows: the Run value as the page sees and switches it, and
// its refresh at every start.
#include "services/autostart.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <gio/gdesktopappinfo.h>
#endif

#include "bridge/webview_api.h"
#include "notify/simulated_windows.h"
#include "support/desktop_entry.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;

namespace {

using platform::RegType;
using platform::RegValue;
using platform::testing::RegCall;

// The key and value name are spelled out here, so a change of either in the program fails these
// tests. Such a change would leave entries behind under the old name.
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kValue = "KORVAN Tavro Veltrin";

std::string quoted(const fs::path& p) {
  // Windows splits an unquoted command at blanks, so a path that contains one needs the quotes.
  return "\"" + path_text(p) + "\"";
}

}  // namespace

TEST(Autostart, SourceRunWithoutABuildHasNoLaunchTarget) {
  // While this object is in scope, the autostart calls work on its simulated registry. The Linux
  // tests further down create none and get the desktop entry instead.
  SimulatedWindows windows;
  EXPECT_FALSE(autostart::is_supported());
  EXPECT_EQ(autostart::get_state(), (Json{{"supported", false}, {"enabled", false}}));
  // EXPECT_THROW would check only the exception's type, and the wording matters too because the
  // page shows it. FAIL is reached only when nothing was thrown.
  try {
    autostart::set_enabled(true);
    FAIL() << "switching on needs an executable";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Не найден установленный .exe панели. Автозапуск доступен только для "
                 "установленной версии.");
  }
  PanelBridge bridge;
  // Through the bridge the same refusal is an answer and not an exception: ok is false and the
  // text goes into error.
  EXPECT_EQ(bridge.call("set_autostart", Json::array({true})),
            (Json{{"ok", false}, {"error", autostart::NO_EXE_TEXT}}));
  EXPECT_FALSE(windows.registry.value(kRunKey, kValue));

  // A build in the source folder's install folder is a launch target.
  const fs::path installed = test_env::source_dir() / "app" / paths::EXE_NAME;
  touch(installed);
  EXPECT_TRUE(autostart::is_supported());
  // The argument need not be a bool. The text "yes" switches on here and the number 1 counts as on
  // further down, while an empty text switches off in the Linux test.
  EXPECT_EQ(bridge.call("set_autostart", Json::array({"yes"})),
            (Json{{"ok", true}, {"data", {{"enabled", true}, {"supported", true}}}}));
  EXPECT_EQ(windows.registry.value(kRunKey, kValue)->data, quoted(installed));
}

TEST(Autostart, SwitchingOnAndOff) {
  SimulatedWindows windows;
  // The value is expected to hold the path with links resolved, so the path to compare with must
  // be resolved as well.
  const fs::path exe = fs::canonical(use_packaged_build(test_env::make_dir("desktop")));
  logging::Capture log;

  EXPECT_TRUE(autostart::set_enabled(true));
  const auto value = windows.registry.value(kRunKey, kValue);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, RegType::Sz);
  EXPECT_EQ(value->data, quoted(exe)) << "the quoted path alone, no arguments";
  EXPECT_TRUE(log.contains("Автозапуск включён: " + quoted(exe))) << log.dump();
  EXPECT_EQ(autostart::get_state(), (Json{{"supported", true}, {"enabled", true}}));

  EXPECT_FALSE(autostart::set_enabled(false));
  EXPECT_FALSE(windows.registry.value(kRunKey, kValue));
  EXPECT_TRUE(log.contains("Автозапуск выключен"));

  // No value left: false, and not a word.
  logging::Capture quiet;
  // The return value is the resulting state, so switching off twice gives false again and not an
  // error.
  EXPECT_FALSE(autostart::set_enabled(false));
  EXPECT_TRUE(quiet.lines().empty()) << quiet.dump();

  // A value that stays is a failure the page hears of, never "off".
  windows.registry.put(kRunKey, kValue, {RegType::Sz, quoted(exe)});
  // The value had to be put back first, because with nothing to delete switching off just gives
  // false, as above. The failure is armed anew before each attempt, so none relies on one left
  // over from before.
  windows.registry.fail(RegCall::DeleteValue, kRunKey);
  EXPECT_THROW(autostart::set_enabled(false), std::runtime_error);
  EXPECT_TRUE(quiet.contains("Не удалось убрать автозапуск: [WinError 5] Access is denied"))
      << quiet.dump();
  {
    PanelBridge bridge;
    windows.registry.fail(RegCall::DeleteValue, kRunKey);
    EXPECT_EQ(bridge.call("set_autostart", Json::array({false})),
              (Json{{"ok", false},
                    {"error", "Не удалось убрать автозапуск: [WinError 5] Access is denied"}}));
    // The value outlived the failed delete, so the setting must still read as on. Otherwise the
    // page would show it as off while the program kept starting at login.
    EXPECT_TRUE(autostart::is_enabled());
  }

  windows.registry.fail(RegCall::SetValue, kRunKey);
  // Switching on lets the registry's own error through with the bare system text, whereas
  // switching off puts its own words in front. The bridge passes both texts on unchanged.
  EXPECT_THROW(autostart::set_enabled(true), platform::RegistryError);
  PanelBridge bridge;
  windows.registry.fail(RegCall::SetValue, kRunKey);
  EXPECT_EQ(bridge.call("set_autostart", Json::array({1})),
            (Json{{"ok", false}, {"error", "[WinError 5] Access is denied"}}));
}

TEST(Autostart, RefreshAtLaunch) {
  // A nullopt in before means that no value exists. The flags enabled and rewritten are separate
  // because a value can be on and already correct, which calls for no write.
  struct Case {
    const char* what;
    std::optional<RegValue> before;
    bool enabled;
    bool rewritten;
  };
  const fs::path exe = fs::canonical(use_packaged_build(test_env::make_dir("desktop")));
  // Data of nothing but blanks is off; otherwise the value is on, even as a Dword. A value that is
  // on gets rewritten unless it equals the quoted path, so the right path without quotes is
  // replaced too.
  const std::vector<Case> cases = {
      {"no value", std::nullopt, false, false},
      {"value of blanks counts as off", RegValue{RegType::Sz, "   "}, false, false},
      {"already the launch target", RegValue{RegType::Sz, quoted(exe)}, true, false},
      {"pointed at another program", RegValue{RegType::Sz, "\"C:\\Tools\\other.exe\""}, true, true},
      {"the target without quotes", RegValue{RegType::Sz, path_text(exe)}, true, true},
      {"another type with other data", RegValue{RegType::Dword, "1"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedWindows windows;
    // Created for each case, so "no value" tests a missing value and not a missing key.
    windows.registry.create_key(kRunKey);
    if (c.before) windows.registry.put(kRunKey, kValue, *c.before);
    EXPECT_EQ(autostart::is_enabled(), c.enabled);
    logging::Capture log;
    autostart::sync_on_launch();
    const auto after = windows.registry.value(kRunKey, kValue);
    if (c.rewritten) {
      ASSERT_TRUE(after);
      EXPECT_EQ(after->type, RegType::Sz);
      EXPECT_EQ(after->data, quoted(exe));
      EXPECT_TRUE(log.contains("Автозапуск: путь обновлён на " + quoted(exe))) << log.dump();
    } else {
      // Off must stay off: a refresh may neither create a value nor change a blank one, or it
      // would undo the user's choice.
      EXPECT_EQ(after.has_value(), c.before.has_value());
      if (after) {
        EXPECT_EQ(after->data, c.before->data);
      }
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
  }
}

TEST(Autostart, MoveIntoTheInstallFolderIsLoggedOnce) {
  SimulatedWindows windows;
  const fs::path exe = fs::canonical(use_packaged_build(test_env::make_dir("desktop")));
  windows.registry.put(kRunKey, kValue, {RegType::Sz, quoted(exe)});
  const fs::path installed = test_env::appdata() / "KORVAN-Tavro-Veltrin" / "app" / paths::EXE_NAME;
  // Once this file exists it is preferred to the packaged build as launch target, so the value
  // stored above is now out of date.
  touch(installed);
  logging::Capture log;
  autostart::sync_on_launch();
  // By now the value equals the target, so this call must not log a second update.
  autostart::sync_on_launch();
  EXPECT_EQ(windows.registry.value(kRunKey, kValue)->data, quoted(installed));
  int logged = 0;
  for (const auto& line : log.lines())
    logged += line.text.find("путь обновлён") != std::string::npos;
  EXPECT_EQ(logged, 1) << log.dump();
}

TEST(Autostart, RefreshFailuresAreLoggedNotThrown) {
  SimulatedWindows windows;
  const fs::path exe = fs::canonical(use_packaged_build(test_env::make_dir("desktop")));
  // The value has to be on and point elsewhere. With a correct one the refresh would have nothing
  // to write and would never meet the armed failure.
  windows.registry.put(kRunKey, kValue, {RegType::Sz, "\"elsewhere.exe\""});
  windows.registry.fail(RegCall::SetValue, kRunKey);
  logging::Capture log;
  autostart::sync_on_launch();  // catches everything: what counts is what it logged and left
  EXPECT_TRUE(log.contains("sync_on_launch: [WinError 5] Access is denied")) << log.dump();
  // After a failed write the old command stays in place, and the log must not report an update
  // that did not happen.
  EXPECT_EQ(windows.registry.value(kRunKey, kValue)->data, "\"elsewhere.exe\"");
  EXPECT_FALSE(log.contains("путь обновлён")) << log.dump();
  // A read failure makes the setting count as off.
  windows.registry.fail(RegCall::QueryValue, kRunKey);
  EXPECT_FALSE(autostart::is_enabled());
}

// On Linux: the XDG autostart entry, under the same rules and with the same answers.
#ifndef _WIN32
namespace {

// Desktop sessions look for login entries in the autostart folder of the user's config directory,
// which the tests expect under their own root.
fs::path autostart_entry() {
  return test_env::root() / "xdg-config" / "autostart" / "korvan-tavro-veltrin.desktop";
}

// A packaged build at a path with characters that need quoting in an Exec line (a "%" among
// them, which GIO's check that the program exists does not see through when it is doubled); the
// "executable" is a script that records the path it was started as.
fs::path nasty_packaged_build(const std::string& name = R"(Мой "диск" $HOME `id` o'k\dir 5%s=x)") {
  const fs::path folder = test_env::make_dir(name);
  const fs::path exe = use_packaged_build(folder);
  const fs::path marker = test_env::root() / "started-as.txt";
  // Written aside and renamed, so the test never reads a marker that is still being written.
  touch(exe, "#!/bin/sh\nprintf '%s' \"$0\" > '" + path_text(marker) + ".part' && mv '" +
                 path_text(marker) + ".part' '" + path_text(marker) + "'\n");
  // GIO turns down an entry whose program cannot be executed, so without this the launch test
  // would fail before any quoting was tried.
  fs::permissions(exe, fs::perms::owner_all);
  // A marker left by an earlier build would end the wait at once and show an old path.
  fs::remove(marker);
  // The test compares this path with the $0 that the script recorded, so both must be spelled the
  // same way.
  return fs::canonical(exe);
}

std::string entry_text() {
  return json_file::read_text(autostart_entry());
}

}  // namespace

TEST(AutostartLinux, SourceRunWithoutABuildIsUnsupported) {
  EXPECT_EQ(autostart::get_state(), (Json{{"supported", false}, {"enabled", false}}));
  PanelBridge bridge;
  EXPECT_EQ(bridge.call("set_autostart", Json::array({true})),
            (Json{{"ok", false}, {"error", autostart::NO_EXE_TEXT}}));
  // The refusal must come before anything is written, or the session would find an entry with no
  // program behind it.
  EXPECT_FALSE(fs::exists(autostart_entry()));
}

TEST(AutostartLinux, EntryStartsTheProgramAtAnyPath) {
  const fs::path exe = nasty_packaged_build();
  logging::Capture log;
  PanelBridge bridge;
  EXPECT_EQ(bridge.call("get_autostart", Json::array()),
            (Json{{"ok", true}, {"data", {{"supported", true}, {"enabled", false}}}}));
  EXPECT_EQ(bridge.call("set_autostart", Json::array({true})),
            (Json{{"ok", true}, {"data", {{"enabled", true}, {"supported", true}}}}));
  EXPECT_EQ(autostart::get_state(), (Json{{"supported", true}, {"enabled", true}}));
  const auto keys = desktop_entry::parse(entry_text());
  // find returns an optional, and the next line dereferences it, so a missing key has to end the
  // test here.
  ASSERT_TRUE(desktop_entry::find(keys, "Exec"));
  const std::string command = *desktop_entry::find(keys, "Exec");
  EXPECT_TRUE(log.contains("Автозапуск включён: " + command)) << log.dump();
  EXPECT_EQ(desktop_entry::find(keys, "Type"), "Application");

  // What a session does at login: GIO reads the entry and starts its command.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(autostart_entry().c_str());
  // GIO returns null for an entry it cannot parse or whose program it cannot find, so the path's
  // quoting gets its first check here. The entry's text is printed to show what was refused.
  ASSERT_NE(info, nullptr) << entry_text();
  GError* error = nullptr;
  EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
      << (error ? error->message : "");
  // g_clear_error accepts a null error, so success needs no branch. The unref gives back the
  // reference that came with the new info object.
  g_clear_error(&error);
  g_object_unref(info);
  const fs::path marker = test_env::root() / "started-as.txt";
  // The launch returns once the process has started, not when it has finished, so the script may
  // still be running at this point.
  ASSERT_TRUE(test_wait::wait_for([&] { return fs::exists(marker); })) << entry_text();
  // Equality means that every odd character survived both the quoting of the Exec line and the
  // escapes of the entry format. The "%" counts among them, since Exec reserves it for field codes
  // and "5%s" must arrive as plain text.
  EXPECT_EQ(json_file::read_text(marker), path_text(exe));

  EXPECT_EQ(bridge.call("set_autostart", Json::array({""})),
            (Json{{"ok", true}, {"data", {{"enabled", false}, {"supported", true}}}}));
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_TRUE(log.contains("Автозапуск выключен"));
  logging::Capture quiet;
  EXPECT_FALSE(autostart::set_enabled(false));
  EXPECT_TRUE(quiet.lines().empty()) << quiet.dump();
}

TEST(AutostartLinux, APathThatNeedsNoQuotingIsWrittenBare) {
  // Some launchers split Exec on blanks and would take quotes as part of the name.
  const fs::path program = test_env::root() / "plain" / "korvan-panel";
  touch(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  // Uses the platform layer directly, so the test can choose the program's path without a packaged
  // build.
  platform::login_start().write(platform::login_start().command_for(program));
  EXPECT_EQ(desktop_entry::find(desktop_entry::parse(entry_text()), "Exec"), path_text(program));
}

TEST(AutostartLinux, AnEntryTheSessionWouldRefuseIsNotLeftSwitchedOn) {
  // GIO skips an entry whose program does not exist.
  EXPECT_THROW(platform::login_start().write("/nowhere/korvan-tavro-veltrin"), std::runtime_error);
  // The exception alone is not enough. An entry left behind could show the setting as on although
  // the session would skip it at each login.
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_FALSE(autostart::is_enabled());
}

TEST(AutostartLinux, RefreshAtLaunchRespectsTheUsersChoice) {
  struct Case {
    const char* what;
    const char* before;  // the entry's text; nullptr: no entry
    bool enabled;
    bool rewritten;
  };
  const fs::path exe = nasty_packaged_build();
  // Needs a name of its own: the case keeps only the c_str() pointer, which is read later inside
  // the loop.
  const std::string other = "[Desktop Entry]\nType=Application\nName=x\nExec=/opt/other/panel\n";
  // Only the last entry counts as on. Hidden=true and X-GNOME-Autostart-enabled=false switch an
  // entry off but leave it on disk, so a refresh that looked at Exec alone would overwrite an
  // entry the user had turned off.
  const std::vector<Case> cases = {
      {"no entry is never created", nullptr, false, false},
      {"a blank command counts as off", "[Desktop Entry]\nType=Application\nExec=  \n", false,
       false},
      {"hidden by the user", "[Desktop Entry]\nExec=/opt/other/panel\nHidden=true\n", false, false},
      {"switched off in the session's settings",
       "[Desktop Entry]\nExec=/opt/other/panel\nX-GNOME-Autostart-enabled=false\n", false, false},
      {"pointing at a moved program", other.c_str(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left. With no entry there, as on the first pass, remove just
    // returns false.
    fs::remove(autostart_entry());
    if (c.before) touch(autostart_entry(), c.before);
    EXPECT_EQ(autostart::is_enabled(), c.enabled);
    logging::Capture log;
    autostart::sync_on_launch();
    if (!c.before) {
      EXPECT_FALSE(fs::exists(autostart_entry()));
    } else if (!c.rewritten) {
      EXPECT_EQ(entry_text(), c.before);
    } else {
      const auto command = desktop_entry::find(desktop_entry::parse(entry_text()), "Exec");
      // The parsed command is still in its quoted form, so the plain path would not match for a
      // name with blanks and quotes.
      EXPECT_EQ(command, desktop_entry::exec_command(path_text(exe)));
      EXPECT_TRUE(log.contains("Автозапуск: путь обновлён на " + *command)) << log.dump();
      logging::Capture again;
      autostart::sync_on_launch();
      EXPECT_TRUE(again.lines().empty()) << "rewritten once: " << again.dump();
      // Skips the check for an empty log below, which is meant for the cases left alone; this one
      // has logged its update.
      continue;
    }
    EXPECT_TRUE(log.lines().empty()) << log.dump();
  }
}

TEST(AutostartLinux, FailuresSayWhy) {
  nasty_packaged_build();
  // The autostart folder is a file: switching on fails with the system's text.
  fs::remove_all(autostart_entry().parent_path());
  touch(autostart_entry().parent_path());
  PanelBridge bridge;
  const Json answer = bridge.call("set_autostart", Json::array({true}));
  EXPECT_EQ(answer["ok"], false);
  // The wording comes from the system and can vary, so the test asks only for some text.
  EXPECT_FALSE(answer["error"].get<std::string>().empty()) << answer;
  // This file must go before a folder of the same name can hold the entry for the next part.
  fs::remove(autostart_entry().parent_path());

  // An entry that cannot be removed (here a folder with something in it) is logged.
  touch(autostart_entry() / "x");
  logging::Capture log;
  // A folder that is not empty cannot be removed like a file, so switching off fails even when the
  // tests run as root.
  const Json refused = bridge.call("set_autostart", Json::array({false}));
  EXPECT_EQ(refused["ok"], false) << refused;
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Не удалось убрать автозапуск: ", 0), 0u)
      << refused;
  EXPECT_TRUE(log.contains("Не удалось убрать автозапуск: ")) << log.dump();
  // Unlike the Windows case, a failed removal reads as off here, because a folder in the entry's
  // place holds no command to start.
  EXPECT_FALSE(autostart::is_enabled()) << "an unreadable entry counts as off";
  fs::remove_all(autostart_entry().parent_path());
}
#endif
