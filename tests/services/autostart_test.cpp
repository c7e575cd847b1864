// Start at login under simulated Windows: the Run value as the page sees and switches it, and
// its refresh at every start.
#include "services/autostart.h"

#include <gtest/gtest.h>

#include "bridge/webview_api.h"
#include "notify/simulated_windows.h"
#include "support/logging.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using platform::RegType;
using platform::RegValue;
using platform::testing::RegCall;

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kValue = "KORVAN Tavro Veltrin";

std::string quoted(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

}  // namespace

TEST(Autostart, SourceRunWithoutABuildHasNoLaunchTarget) {
  SimulatedWindows windows;
  EXPECT_FALSE(autostart::is_supported());
  EXPECT_EQ(autostart::get_state(), (Json{{"supported", false}, {"enabled", false}}));
  try {
    autostart::set_enabled(true);
    FAIL() << "switching on needs an executable";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Не найден установленный .exe панели. Автозапуск доступен только для "
                 "установленной версии.");
  }
  PanelBridge bridge;
  EXPECT_EQ(bridge.call("set_autostart", Json::array({true})),
            (Json{{"ok", false}, {"error", autostart::NO_EXE_TEXT}}));
  EXPECT_FALSE(windows.registry.value(kRunKey, kValue));

  // A build in the source folder's install folder is a launch target.
  const fs::path installed = test_env::source_dir() / "app" / "KORVAN Tavro Veltrin.exe";
  touch(installed);
  EXPECT_TRUE(autostart::is_supported());
  EXPECT_EQ(bridge.call("set_autostart", Json::array({"yes"})),
            (Json{{"ok", true}, {"data", {{"enabled", true}, {"supported", true}}}}));
  EXPECT_EQ(windows.registry.value(kRunKey, kValue)->data, quoted(installed));
}

TEST(Autostart, SwitchingOnAndOff) {
  SimulatedWindows windows;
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
  EXPECT_FALSE(autostart::set_enabled(false));
  EXPECT_TRUE(quiet.lines().empty()) << quiet.dump();

  windows.registry.put(kRunKey, kValue, {RegType::Sz, quoted(exe)});
  windows.registry.fail(RegCall::DeleteValue, kRunKey);
  EXPECT_FALSE(autostart::set_enabled(false));
  EXPECT_TRUE(quiet.contains("Не удалось убрать автозапуск: [WinError 5] Access is denied"))
      << quiet.dump();

  windows.registry.fail(RegCall::SetValue, kRunKey);
  EXPECT_THROW(autostart::set_enabled(true), platform::RegistryError);
  PanelBridge bridge;
  windows.registry.fail(RegCall::SetValue, kRunKey);
  EXPECT_EQ(bridge.call("set_autostart", Json::array({1})),
            (Json{{"ok", false}, {"error", "[WinError 5] Access is denied"}}));
}

TEST(Autostart, RefreshAtLaunch) {
  struct Case {
    const char* what;
    std::optional<RegValue> before;
    bool enabled;
    bool rewritten;
  };
  const fs::path exe = fs::canonical(use_packaged_build(test_env::make_dir("desktop")));
  const std::vector<Case> cases = {
      {"no value", std::nullopt, false, false},
      {"value of blanks counts as off", RegValue{RegType::Sz, "   "}, false, false},
      {"already the launch target", RegValue{RegType::Sz, quoted(exe)}, true, false},
      {"pointed at another program", RegValue{RegType::Sz, "\"C:\\Tools\\other.exe\""}, true, true},
      {"the target without quotes", RegValue{RegType::Sz, exe.string()}, true, true},
      {"another type with other data", RegValue{RegType::Dword, "1"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedWindows windows;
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
  const fs::path installed =
      test_env::appdata() / "KORVAN-Tavro-Veltrin" / "app" / "KORVAN Tavro Veltrin.exe";
  touch(installed);
  logging::Capture log;
  autostart::sync_on_launch();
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
  windows.registry.put(kRunKey, kValue, {RegType::Sz, "\"elsewhere.exe\""});
  windows.registry.fail(RegCall::SetValue, kRunKey);
  logging::Capture log;
  autostart::sync_on_launch();  // catches everything: what counts is what it logged and left
  EXPECT_TRUE(log.contains("sync_on_launch: [WinError 5] Access is denied")) << log.dump();
  EXPECT_EQ(windows.registry.value(kRunKey, kValue)->data, "\"elsewhere.exe\"");
  EXPECT_FALSE(log.contains("путь обновлён")) << log.dump();
  // A read failure makes the setting count as off.
  windows.registry.fail(RegCall::QueryValue, kRunKey);
  EXPECT_FALSE(autostart::is_enabled());
}

TEST(Autostart, OnlyOnWindows) {
  use_packaged_build(test_env::make_dir("desktop"));
  // A registry that would take the Run value if the refresh wrote one on Linux.
  platform::testing::MemoryRegistry registry;
  registry.put(kRunKey, kValue, {RegType::Sz, "\"elsewhere.exe\""});
  platform::Override<platform::Registry> registry_override(registry);
  EXPECT_FALSE(autostart::is_supported());
  EXPECT_FALSE(autostart::is_enabled());
  logging::Capture log;
  autostart::sync_on_launch();
  EXPECT_EQ(registry.writes(), 0);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
  PanelBridge bridge;
  EXPECT_EQ(bridge.call("get_autostart", Json::array()),
            (Json{{"ok", true}, {"data", {{"supported", false}, {"enabled", false}}}}));
  EXPECT_EQ(bridge.call("set_autostart", Json::array({false})),
            (Json{{"ok", false}, {"error", "Автозапуск поддерживается только на Windows"}}));
}
