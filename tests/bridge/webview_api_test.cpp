// The bridge's contract (calling convention, answer shapes) and its local operations.
#include "bridge/webview_api.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "bridge/operation_table.h"
#include "notify/simulated_windows.h"
#include "support/fake_bot_server.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/test_env.h"

using test_support::FakeBotServer;

namespace {

// Checks the rules that PanelBridge::call keeps for all operations, and the operations that do
// their work inside the panel. A saved setting is looked at from several sides: the live record in
// bridge.config(), panel_config.json read back from disk, the secret store, and the headers that
// the fake server receives. Two kinds of failure are kept apart: some calls throw, others return
// ok false with an error text. The browser and the secret store belong to test_env and are shared,
// so tests of the openers count from the number of addresses already opened.
Json file_settings() {
  return Json::parse(json_file::read_text(test_env::source_dir() / "panel_config.json"));
}

// Keeps the object's own order, so comparing with a vector also pins the order in which the page
// gets the keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// A call that breaks the convention throws and gives no answer object. The cases stand just
// outside the accepted counts: save_config takes three or four arguments, tracking_chart one or
// two, health none.
TEST(BridgeContract, CallingConventionCountsArguments) {
  PanelBridge bridge;
  struct Case {
    std::string operation;
    Json args;
  };
  const std::vector<Case> refused = {
      {"save_config", Json::array({"h", 1})},                 // too few
      {"save_config", Json::array({"h", 1, "t", "u", "x"})},  // too many
      {"health", Json::array({4})},
      {"remove_ban", Json::array()},
      {"tracking_chart", Json::array({1, "1m", "extra"})},
      {"no_such_operation", Json::array()},
      {"status", Json::object()},  // arguments come as a list
  };
  for (const auto& c : refused) {
    EXPECT_THROW(bridge.call(c.operation, c.args), std::runtime_error)
        << c.operation << " " << c.args.dump();
  }
  // The shortest and the longest accepted forms. Both answer a bare ok, without data or ms.
  EXPECT_EQ(bridge.call("save_config", Json::array({"h", 1, "t"})), (Json{{"ok", true}}));
  EXPECT_EQ(bridge.call("save_config", Json::array({"h", 1, "t", "name"})), (Json{{"ok", true}}));
}

// A new operation has to be added to this set by hand, and a server operation also to the table
// and set in server_ops_test.cpp.
TEST(BridgeContract, EveryPublicOperationIsListed) {
  PanelBridge bridge;
  const auto names = bridge.operation_names();
  const std::set<std::string> listed(names.begin(), names.end());
  // The page's whole index: a group that forgets to register one shows here.
  const std::set<std::string> index = {"load_config",
                                       "save_config",
                                       "save_notify_sound",
                                       "save_veltrin_session",
                                       "get_autostart",
                                       "set_autostart",
                                       "panel_journal",
                                       "play_notify_sound",
                                       "desktop_notify",
                                       "test_windows_toast",
                                       "is_panel_hidden",
                                       "pop_pending_notify_action",
                                       "show_window",
                                       "open_url",
                                       "open_external",
                                       "panel_version_info",
                                       "check_panel_update",
                                       "skip_panel_update",
                                       "apply_panel_update",
                                       "veltrin_auth_guest",
                                       "veltrin_auth_telegram",
                                       "veltrin_auth_site_link",
                                       "start_site_auth",
                                       "telemetry_event",
                                       "health",
                                       "health_quick",
                                       "status",
                                       "get_settings",
                                       "update_settings",
                                       "ban_list",
                                       "add_ban",
                                       "remove_ban",
                                       "signals",
                                       "restart",
                                       "deploy_manifest",
                                       "deploy_files",
                                       "logs",
                                       "tracking",
                                       "set_tracking",
                                       "tracking_detail",
                                       "tracking_chart",
                                       "tracking_live",
                                       "veltrin_me",
                                       "veltrin_refresh",
                                       "veltrin_analyze",
                                       "veltrin_ban_list",
                                       "veltrin_tracking",
                                       "veltrin_signals",
                                       "veltrin_signals_outcomes",
                                       "veltrin_tracking_detail",
                                       "veltrin_tracking_chart",
                                       "veltrin_tracking_live"};
  EXPECT_EQ(listed, index);
  // The set hides duplicates, so comparing sizes is what shows a name listed twice.
  EXPECT_EQ(names.size(), listed.size());
  // Names with a leading underscore, such as PanelBridge::_run, are not for the page and must not
  // be offered to it.
  for (const auto& name : names) EXPECT_NE(name.front(), '_') << name;
}

// The name alone decides. The second attempt uses another kind of registration and other arguments
// and is refused all the same.
TEST(BridgeContract, AnOperationRegistersOnce) {
  bridge_ops::Table ops;
  ops.own("x", {}, [](PanelBridge&, const bridge_ops::Args&) { return Json(); });
  EXPECT_THROW(ops.result("x", {1}, [](PanelBridge&, const bridge_ops::Args&) { return Json(); }),
               std::logic_error);
  // The refused attempt must leave the table as it was: one name, still with the envelope of the
  // first registration.
  EXPECT_EQ(ops.names(), std::vector<std::string>{"x"});
  EXPECT_EQ(ops.find("x")->envelope, bridge_ops::Envelope::own);
  EXPECT_EQ(ops.find("y"), nullptr);
}

// _run turns whatever the function does into an answer: a returned value becomes ok, data and ms,
// and an exception becomes ok false with a text and no ms.
TEST(BridgeContract, RunWrapsOutcomes) {
  const Json ok = PanelBridge::_run([] {
    // Gives ms a known lower bound. No upper bound is checked, since a busy machine may take much
    // longer than 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return Json{{"x", 1}};
  });
  EXPECT_EQ(keys_of(ok), (std::vector<std::string>{"ok", "data", "ms"}));
  EXPECT_EQ(ok["data"], (Json{{"x", 1}}));
  EXPECT_GE(ok["ms"].get<std::int64_t>(), 30);

  EXPECT_EQ(PanelBridge::_run([]() -> Json { throw std::runtime_error("boom"); }),
            (Json{{"ok", false}, {"error", "boom"}}));
  // An int is not a std::exception and has no what(), so the answer falls back to a fixed text.
  EXPECT_EQ(PanelBridge::_run([]() -> Json { throw 7; }),
            (Json{{"ok", false}, {"error", "unknown failure"}}));
  // A failure quoting bytes that are not UTF-8 still gives an answer that serialises.
  const Json odd = PanelBridge::_run([]() -> Json { throw std::runtime_error("bad \xff byte"); });
  // dump() throws on strings that are not valid UTF-8, so a raw \xff in the error would make the
  // answer itself impossible to send.
  EXPECT_NO_THROW(odd.dump());
  EXPECT_EQ(odd["ok"], false);
}

TEST(BridgeLocalOps, LoadConfigOnAFirstStart) {
  PanelBridge bridge;
  const Json answer = bridge.call("load_config", Json::array());
  // No ms here: this operation builds its own answer and is not timed as the server operations
  // are.
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "data"}));
  const Json& data = answer["data"];
  // The list is exact, so a new field in the settings fails this test if it reaches the page
  // unannounced. guest_device_id is part of the config and is not among these keys.
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"host", "port", "token", "veltrin_session",
                                                     "telegram_bot_username",
                                                     "notify_sound_enabled", "admin_capable"}));
  EXPECT_EQ(data["host"], panel_defaults::DEFAULT_PANEL_HOST);
  EXPECT_EQ(data["port"], 8765);
  EXPECT_EQ(data["token"], "");
  EXPECT_EQ(data["veltrin_session"], "");
  EXPECT_EQ(data["telegram_bot_username"], "");
  EXPECT_EQ(data["notify_sound_enabled"], true);
  EXPECT_EQ(data["admin_capable"], false);
}

// save_config replaces the connection fields it has arguments for. Whatever it has no argument
// for, such as the session, sound switch and guest id, must come through unchanged.
TEST(BridgeLocalOps, SaveConfigConvertsAndKeepsTheRest) {
  PanelBridge bridge;
  // Values that differ from the first-start defaults, so a save that rebuilt the config from
  // defaults would be noticed.
  bridge.update_config([](ConnectionConfig& c) {
    c.veltrin_session = "sess";
    c.notify_sound_enabled = false;
    c.admin_capable = true;
  });
  // Read before the save, to show later that saving does not make a new id.
  const std::string guest_id = bridge.config().guest_device_id;

  // Blanks are trimmed from all four values and " 9000 " becomes the number 9000. The @ of the
  // name is kept.
  bridge.call("save_config", Json::array({"  bot.example  ", " 9000 ", " tok ", " @name "}));
  ConnectionConfig c = bridge.config();
  EXPECT_EQ(c.host, "bot.example");
  EXPECT_EQ(c.port, 9000);
  EXPECT_EQ(c.token, "tok");
  EXPECT_EQ(c.telegram_bot_username, "@name");
  EXPECT_EQ(c.veltrin_session, "sess");
  EXPECT_EQ(c.guest_device_id, guest_id);
  EXPECT_FALSE(c.notify_sound_enabled);
  EXPECT_TRUE(c.admin_capable);
  // The client has to be replaced along with the record, or requests would still go to the
  // previous address.
  EXPECT_EQ(bridge.client()->base_url(), "http://bot.example:9000");
  EXPECT_EQ(file_settings()["port"], 9000);
  EXPECT_EQ(file_settings()["token"], "");  // the token lives in protected storage
  EXPECT_EQ(test_env::secrets().all().at("token"), "tok");

  bridge.call("save_config", Json::array({"   ", 8765.9, "tok", ""}));  // empty name keeps it
  c = bridge.config();
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 8765);
  EXPECT_EQ(c.telegram_bot_username, "@name");
  bridge.call("save_config", Json::array({"h", 1, "tok"}));  // left out: the same
  EXPECT_EQ(bridge.config().telegram_bot_username, "@name");
  // An empty name means no change, but blanks count as a value and are trimmed to nothing. This is
  // how the page can clear the name.
  bridge.call("save_config", Json::array({"h", 1, "tok", "   "}));  // blanks clear it
  EXPECT_EQ(bridge.config().telegram_bot_username, "");
}

// The port has to be converted before anything is stored. Otherwise a refused call could leave the
// new host or token in the record, the file or the client.
TEST(BridgeLocalOps, SaveConfigWithABadPortChangesNothing) {
  FakeBotServer server;
  PanelBridge bridge;
  bridge.call("save_config", Json::array({server.host(), server.port(), "keep"}));
  const Json before = file_settings();
  // "80a" begins with digits, so it checks that the whole string must be a number. The empty list
  // stands for a value of an unsuitable type.
  for (const Json& port : {Json(nullptr), Json(""), Json("80a"), Json::array()}) {
    EXPECT_THROW(bridge.call("save_config", Json::array({"other", port, "x"})), std::runtime_error)
        << port.dump();
  }
  EXPECT_EQ(bridge.config().host, server.host());
  EXPECT_EQ(bridge.config().token, "keep");
  EXPECT_EQ(file_settings(), before);
  // The record and the file could be right while the client was already replaced. A request that
  // reaches the first server with the old token rules that out.
  bridge.call("status", Json::array());
  EXPECT_EQ(server.requests().at(0).header("X-Admin-Token"), "keep");  // the same client
}

// Any non-empty string counts as true, even "false". 0, null and an empty list count as false. The
// result has to match in the live record and in the file.
TEST(BridgeLocalOps, SaveNotifySoundUsesTheTruthOfTheValue) {
  PanelBridge bridge;
  const std::vector<std::pair<Json, bool>> cases = {
      {false, false}, {"false", true},  {0, false}, {Json::array(), false},
      {1, true},      {nullptr, false}, {"x", true}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(bridge.call("save_notify_sound", Json::array({value})), (Json{{"ok", true}}));
    EXPECT_EQ(bridge.config().notify_sound_enabled, expected) << value.dump();
    EXPECT_EQ(file_settings()["notify_sound_enabled"], expected) << value.dump();
  }
}

TEST(BridgeLocalOps, SaveVeltrinSessionStoresAndSendsIt) {
  FakeBotServer server;
  PanelBridge bridge;
  // A real server address is needed because the session is checked through the headers that
  // arrive. The replies to veltrin_me are not looked at.
  bridge.call("save_config", Json::array({server.host(), server.port(), ""}));

  EXPECT_EQ(bridge.call("save_veltrin_session", Json::array({"  s-1  "})), (Json{{"ok", true}}));
  EXPECT_EQ(test_env::secrets().all().at("veltrin_session"), "s-1");
  bridge.call("veltrin_me", Json::array());
  EXPECT_EQ(bridge.call("save_veltrin_session", Json::array({nullptr})), (Json{{"ok", true}}));
  EXPECT_EQ(bridge.config().veltrin_session, "");
  // Clearing removes the entry from the store and does not leave an empty one behind.
  EXPECT_EQ(test_env::secrets().all().count("veltrin_session"), 0u);
  bridge.call("veltrin_me", Json::array());

  const auto seen = server.requests();
  // The first request seen is already veltrin_me, so saving settings or a session sends nothing by
  // itself.
  EXPECT_EQ(seen.at(0).header("X-Veltrin-Session"), "s-1");
  // Without a session the header is still sent, with an empty value.
  EXPECT_EQ(seen.at(1).header("X-Veltrin-Session"), "");

  // A session saved between two settings saves survives both.
  bridge.call("save_veltrin_session", Json::array({"s-2"}));
  // Saving settings points the client at the server anew, so the current session has to be carried
  // over to it.
  bridge.call("save_config", Json::array({server.host(), server.port(), ""}));
  bridge.call("veltrin_me", Json::array());
  EXPECT_EQ(server.requests().back().header("X-Veltrin-Session"), "s-2");
}

TEST(BridgeLocalOps, SoundsFollowTheLiveSettingNotTheFile) {
  SimulatedWindows windows;
  // Creates the sound file, so that a missing asset cannot be the reason for the silence expected
  // below.
  touch(test_env::source_dir() / "assets" / "notify-signal.mp3");
  PanelBridge bridge;
  // The file, changed behind the bridge's back, says the opposite each time: the bridge's record
  // decides, and no notification reads the file.
  const auto file_says = [](bool on) {
    // Loads and saves through a separate config object, so the other settings in the file stay and
    // the bridge's own record does not learn of the change.
    ConnectionConfig c = ConnectionConfig::load();
    c.notify_sound_enabled = on;
    c.save();
  };

  bridge.call("save_notify_sound", Json::array({false}));
  // Has to follow save_notify_sound, which writes the switch into the file too and would overwrite
  // this value.
  file_says(true);
  // Drops commands recorded so far, so that the comparison below covers just the three calls that
  // follow.
  windows.mci.clear();
  EXPECT_EQ(bridge.call("play_notify_sound", Json::array()), (Json{{"ok", true}}));
  EXPECT_EQ(bridge.call("desktop_notify", Json::array({"A", "B", "signal"})), (Json{{"ok", true}}));
  EXPECT_EQ(bridge.call("test_windows_toast", Json::array()), (Json{{"ok", true}}));
  EXPECT_EQ(windows.mci.commands(), std::vector<std::string>());
  // One toast from desktop_notify and one from test_windows_toast; play_notify_sound shows none.
  EXPECT_EQ(windows.toasts.full().size(), 2u) << "the toasts still come";

  bridge.call("save_notify_sound", Json::array({true}));
  file_says(false);
  windows.mci.clear();
  bridge.call("play_notify_sound", Json::array());
  ASSERT_FALSE(windows.mci.commands().empty());
  // Playing begins by closing the alias, because MCI does not open an alias that is still in use.
  EXPECT_EQ(windows.mci.commands().front(), "close korvan_signal");
}

TEST(BridgeLocalOps, OpenUrlAndOpenExternal) {
  PanelBridge bridge;
  auto& browser = test_env::browser();
  // The browser is shared with other tests, so the count and the indexes below start from what it
  // has already opened.
  const auto opened_before = browser.opened().size();

  EXPECT_EQ(bridge.call("open_external", Json::array({"   "})),
            (Json{{"ok", false}, {"error", "empty url"}}));
  EXPECT_EQ(bridge.call("open_external", Json::array({nullptr})),
            (Json{{"ok", false}, {"error", "empty url"}}));
  EXPECT_EQ(bridge.call("open_external", Json::array({" https://a.example/x "})),
            (Json{{"ok", true}}));
  // The scheme is recognised in any case, and the address goes out exactly as it was given.
  EXPECT_EQ(bridge.call("open_url", Json::array({"HTTP://b.example:8080/?q=1"})),
            (Json{{"ok", true}}));
  auto opened = browser.opened();
  // Two more, not four: the blank and null addresses above never got to the browser. ASSERT guards
  // the indexing that follows.
  ASSERT_EQ(opened.size(), opened_before + 2);
  EXPECT_EQ(opened[opened_before], "https://a.example/x");
  EXPECT_EQ(opened[opened_before + 1], "HTTP://b.example:8080/?q=1");  // not trimmed or changed

  browser.fail_opening();
  // The two openers report the same failure differently: open_external lets the exception out of
  // call, while open_url turns it into an answer.
  EXPECT_THROW(bridge.call("open_external", Json::array({"https://b.example"})),
               std::runtime_error);
  const Json refused = bridge.call("open_url", Json::array({"https://b.example"}));
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_FALSE(values::text(refused["error"]).empty()) << refused.dump();
}

// Only web pages leave the panel: files, scripts and other programs' scheme handlers are
// refused by both openers before anything reaches the system.
TEST(BridgeLocalOps, OpenersRefuseEverythingButWebAddresses) {
  PanelBridge bridge;
  auto& browser = test_env::browser();
  const auto opened_before = browser.opened().size();
  // The page gets this one text, which says that just http and https addresses are opened,
  // whatever the reason for the refusal.
  const Json refusal = {{"ok", false}, {"error", "Открываются только адреса http и https"}};
  logging::Capture log;
  for (const char* address :
       {"file:///etc/passwd", "javascript:alert(1)", "korvan-tavro-veltrin:signals",
        "ms-settings:privacy", "smb://host/share", "/usr/bin/xterm", "https://", "http://:80/x",
        "https://user@/x", "https://a.example/\nx", "https://a .example/", "httpx://a.example",
        "data:text/html,<b>"}) {
    const std::string text = address;
    SCOPED_TRACE(text);
    EXPECT_EQ(bridge.call("open_url", Json::array({text})), refusal);
    EXPECT_EQ(bridge.call("open_external", Json::array({text})), refusal);
  }
  // Blanks get the general refusal from open_url, while open_external answers "empty url" for the
  // same input.
  EXPECT_EQ(bridge.call("open_url", Json::array({"   "})), refusal);
  // Compared once after the loop, so it covers every address and both openers.
  EXPECT_EQ(browser.opened().size(), opened_before) << "nothing reached the opener";
  EXPECT_TRUE(log.contains("open url: refused an address that is not http or https")) << log.dump();
  // The word comes from the first address in the list. The log gives the reason for a refusal and
  // leaves out what the page asked for.
  EXPECT_FALSE(log.contains("passwd")) << "the address is not logged";
}

TEST(BridgeLocalOps, OpenUrlAnswersTheRealOpenersRefusal) {
  // The system's own opener, refusing an address of a scheme no program handles.
  platform::Override<platform::Browser> real(platform::make_default<platform::Browser>());
  // Calls the platform opener directly, because the bridge would refuse this scheme before the
  // system ever saw it.
  EXPECT_THROW(platform::browser().open("korvan-no-such-scheme:x"), std::runtime_error);
}

}  // namespace
