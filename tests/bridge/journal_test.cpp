// The log file as the page and a user meet it: where it is, the facts of this run, the folder
// opened in the file manager, and no secret ever written into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "bridge/auth_test_support.h"
#include "bridge/webview_api.h"
#include "platform/testing/recording_folder_opener.h"
#include "services/telemetry_client.h"
#include "shell/panel_defaults.h"
#include "support/fake_bot_server.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "support/url.h"
#include "support/wait_for.h"
#include "update/update_test_support.h"

using test_support::FakeBotServer;
using test_support::FakeReply;

namespace {

namespace fs = std::filesystem;

// Drives the bridge as the page does and then reads its log files back from disk. The fixture
// opens a debug-level log in the source run's data folder before each test, and afterwards undoes
// what lives in process-wide state: settings file, secrets, log level and telemetry endpoint. One
// test checks the panel_journal answers against a recording folder opener. The other sends marked
// secrets through settings, sign-in, telemetry and update calls, then searches the log files for
// them. Log lines may reach the disk late, so the first test flushes before reading and the second
// polls.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file of the log folder, the rotated ones included.
std::string whole_log(const fs::path& logs) {
  // Directory order is unspecified, so the joined text is fit for searching but says nothing about
  // which line came first.
  std::string text;
  for (const auto& entry : fs::directory_iterator(logs)) text += read_all(entry.path());
  return text;
}

// The program's log file, at debug level, in a source run's data folder.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(test_env::source_dir() / "panel_config.json");
    // The variable has to be set before the level is applied from it. At a higher level the
    // telemetry failure line that SecretsNeverReachTheLogFile waits for would not be written.
    test_env::set_env(logging::LEVEL_VARIABLE, "debug");
    logging::apply_level_from_environment();
    logging::open_file(logs, "start: journal test");
  }
  void TearDown() override {
    // The next tests start from first-run settings.
    fs::remove_all(test_env::source_dir() / "panel_config.json");
    // Secrets are kept apart from panel_config.json, so removing that file does not reset them.
    test_env::secrets().store(connection_config::TOKEN_SECRET, "");
    test_env::secrets().store(connection_config::SESSION_SECRET, "");
    logging::close_file();
    test_env::set_env(logging::LEVEL_VARIABLE, nullptr);
    logging::apply_level_from_environment();
    // The secrets test points telemetry at a port of its own; left in place, later tests in this
    // process would post there.
    telemetry_client::detail::reset_endpoint();
  }
  const fs::path logs = test_env::source_dir() / "logs";
  platform::testing::RecordingFolderOpener opener;
  // Must stay declared after opener: members are destroyed in reverse order, so the override ends
  // before the object it refers to.
  platform::Override<platform::FolderOpener> use_opener{opener};
};

}  // namespace

TEST_F(Journal, PageLearnsWhereTheLogIsAndOpensItsFolder) {
  PanelBridge bridge;
  const Json info = bridge.call("panel_journal", Json::array());
  ASSERT_EQ(info["ok"], true) << info.dump();
  const Json& data = info["data"];
  EXPECT_EQ(data["log_folder"], path_text(logs));
  EXPECT_EQ(data["log_file"], path_text(logs / "panel.log"));
  EXPECT_EQ(data["version"], panel_defaults::PANEL_APP_VERSION);
  EXPECT_EQ(data["build_kind"], "source");
  EXPECT_EQ(data["data_folder"], path_text(test_env::source_dir()));
  EXPECT_FALSE(data["os"].get<std::string>().empty());
  EXPECT_FALSE(data["web_engine"].get<std::string>().empty());
  EXPECT_TRUE(opener.opened().empty()) << "only asked for, not opened";

  // The argument true adds the opening and leaves the data as it was. The recorder must see one
  // call, for the folder and not for panel.log.
  const Json opened = bridge.call("panel_journal", Json::array({true}));
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["data"], data);
  ASSERT_EQ(opener.opened().size(), 1u);
  EXPECT_EQ(opener.opened()[0], logs);

  opener.fail_opening();
  const Json refused = bridge.call("panel_journal", Json::array({true}));
  EXPECT_EQ(refused, Json({{"ok", false}, {"error", "no file manager for " + logs.string()}}));
  // The file is read through a separate stream, so buffered lines have to be written out first.
  logging::flush_all();
  EXPECT_NE(read_all(logs / "panel.log").find("open log folder: no file manager for"),
            std::string::npos);
}

// Each secret has its own recognisable text and enters by its own route: the admin token and saved
// session as arguments, two sessions in server replies, the telemetry secret with the endpoint,
// and the link both as an argument and through the browser callback.
TEST_F(Journal, SecretsNeverReachTheLogFile) {
  const std::string admin_token = "adm-TOKEN-5f1c9e";
  const std::string session = "sess-VELTRIN-77ab0d";
  const std::string site_session = "sess-SITE-c3d4e5";
  const std::string link = "https://site.example/ru/veltrin/l?t=LINK-SECRET-9a8b";
  const std::string telemetry_secret = "tele-SECRET-4d2f";
  const std::string saved_session = "sess-SAVED-1b2c";

  FakeBotServer bot;
  // The telemetry post fails: its failure is logged with the client's text.
  const loopback_socket::RefusingPort telemetry;
  telemetry_client::detail::set_endpoint(
      "http://127.0.0.1:" + std::to_string(telemetry.port()) + "/exec", telemetry_secret);
  // Paths without a reply of their own answer 401, which puts status and veltrin_me on the failure
  // path while they carry credentials.
  bot.set_default_reply(FakeReply{401, R"({"detail":"unauthorized"})"});
  bot.reply("POST", "/api/veltrin/auth/site-link",
            FakeReply{200, R"({"session_token":")" + site_session + R"("})"});
  bot.reply("POST", "/api/veltrin/auth/guest",
            FakeReply{200, R"({"session_token":")" + session + R"(","is_guest":true})"});
  update_test::TestSite site;
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.zip")}});

  PanelBridge bridge;
  const auto call = [&](const char* operation, Json args = Json::array()) {
    return bridge.call(operation, args);
  };
  ASSERT_EQ(call("save_config", Json::array({"127.0.0.1", bot.port(), admin_token, ""}))["ok"],
            true);
  call("status");  // refused: the admin token was sent
  ASSERT_EQ(call("veltrin_auth_guest")["ok"], true);
  call("veltrin_me");  // refused with the session
  ASSERT_EQ(call("veltrin_auth_site_link", Json::array({link}))["ok"], true);
  call("save_veltrin_session", Json::array({saved_session}));

  // The browser sign-in: the link arrives at the loopback callback.
  {
    // Declared before the future, so it is released after it: the port stays reserved until the
    // callback request has ended.
    auth_test::CallbackPortLock port_lock;
    std::future<auth_test::RawAnswer> callback;
    test_env::browser().on_open([&](const std::string& address) {
      // Skips the 7 characters of "&state=" and takes the rest of the address, so state has to be
      // its last parameter.
      const std::string state = address.substr(address.find("&state=") + 7);
      // The request runs on another thread because start_site_auth is still inside this handler.
      // state is copied, since the handler's local is gone once it returns; raw_exchange retries
      // if nothing listens yet.
      callback = std::async(std::launch::async, [&, state] {
        return auth_test::raw_request(
            9876, "GET", "/callback?link=" + url::percent_encode(link) + "&state=" + state);
      });
    });
    EXPECT_EQ(call("start_site_auth")["ok"], true);
    // The handler refers to callback, which dies with this block, so it is taken out first.
    test_env::browser().on_open(nullptr);
    EXPECT_EQ(callback.get().status, 200);
  }

  call("telemetry_event", Json::array({"tab_open"}));
  EXPECT_EQ(call("check_panel_update")["ok"], true);

  // The refused telemetry posts are logged (at debug) once they have ended.
  ASSERT_TRUE(test_wait::wait_for([&] {
    return whole_log(logs).find("debug [telemetry_client] telemetry tab_open: ") !=
           std::string::npos;
  })) << whole_log(logs);
  const std::string log = whole_log(logs);
  // The link is looked for by its bare token too, so a line quoting just its query string would be
  // caught.
  for (const auto& secret : {admin_token, session, site_session, saved_session, telemetry_secret,
                             std::string("LINK-SECRET-9a8b"), url::percent_encode(link)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
  }
}
