/*
 * Checks the bridge's sign-in operations by calling them by name, with fake servers standing in
 * for the bot and the telemetry endpoint. After a call the tests compare places that hold the
 * outcome separately: the answer to the page, the settings in memory, the HTTP client, protected
 * storage, the settings file and the telemetry event. SignIn covers sign-ins that are a single
 * request to the bot; BrowserSignIn adds the round trip through a browser and a local callback
 * server on a fixed port. The settings file, the stored secrets and the telemetry endpoint outlive
 * a single test, so the fixture resets them around each one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "bridge/auth_test_support.h"
#include "bridge/webview_api.h"
#include "services/telemetry_client.h"
#include "shell/panel_defaults.h"
#include "support/fake_bot_server.h"
#include "support/json_file.h"
#include "support/test_env.h"
#include "support/url.h"

using test_support::FakeBotServer;
using test_support::FakeReply;

namespace {

// Expected word for word when guest sign-in gets a 401. A 401 from the site-link exchange must
// give some other text, so both sides of FailedSignInsChangeNothingAndSendNoEvent depend on it.
constexpr const char* kSessionMessage = "Сессия недействительна. Зайди в профиль и войди снова.";

std::filesystem::path config_file() {
  return test_env::source_dir() / "panel_config.json";
}

// A bridge on the fake bot server, with telemetry going to a fake endpoint and a browser of
// the test's own.
class SignIn : public ::testing::Test {
 protected:
  // The order matters: old settings go first, then telemetry is redirected, and the bridge is
  // created after both, so that it starts from clean state. Some tests leave a non-empty folder
  // where the file belongs; remove_all clears that too, while a plain remove would fail on it.
  void SetUp() override {
    // Each test starts from first-run settings, even when tests share a process.
    std::filesystem::remove_all(config_file());
    // The session token is kept outside the file, so deleting the file alone would let a token
    // from an earlier test through.
    test_env::secrets().store(connection_config::TOKEN_SECRET, "");
    test_env::secrets().store(connection_config::SESSION_SECRET, "");
    // The path must match the reply registered on the next line, and the secret must match the one
    // in expected_event.
    telemetry_client::detail::set_endpoint(telemetry.base_url() + "/exec", "tele-secret");
    telemetry.reply("POST", "/exec", FakeReply{200, "ok", {}, "text/plain"});
    bridge = std::make_unique<PanelBridge>();
    // Points the bridge's client at the fake bot, whose port is known at run time.
    bridge->call("save_config", Json::array({"127.0.0.1", bot.port(), "admin-token", ""}));
  }
  // The endpoint is set through a free function and not on the bridge, so it would outlast this
  // fixture and leave later code posting to a server that is gone.
  void TearDown() override { telemetry_client::detail::reset_endpoint(); }

  Json call(const std::string& operation, Json args = Json::array()) {
    return bridge->call(operation, args);
  }

  // The one telemetry event that arrives next.
  Json next_event() {
    // Events are read by position: the first call waits for one request in total and reads index
    // 0, the second waits for two and reads index 1. A test that skips an event it caused will
    // therefore get that old event at its next call. On a timeout the null result matches no
    // expected event, so the comparison fails instead of at() throwing.
    const std::size_t seen = events_taken++;
    if (!telemetry.wait_for_requests(seen + 1)) return nullptr;
    return telemetry.requests().at(seen).json();
  }

  // Builds the complete body, since the tests compare whole events and an extra or missing field
  // fails them. The version is a literal and has to change together with the one the app sends.
  // The device id is read from the bridge at the time of the call.
  Json expected_event(const char* event, const char* user_type, const char* telegram_id) {
    return Json{{"secret", "tele-secret"},
                {"event", event},
                {"device_id", bridge->config().guest_device_id},
                {"app_version", "2.9.22"},
                {"user_type", user_type},
                {"telegram_id", telegram_id}};
  }

  FakeBotServer bot;
  FakeBotServer telemetry;
  platform::testing::RecordingBrowser browser;
  // Declared after browser because it is built from it; members are destroyed in reverse order, so
  // the override ends while browser still exists.
  platform::Override<platform::Browser> browser_override{browser};
  // Destroyed before the override, the browser and both fake servers, as it is declared after
  // them.
  std::unique_ptr<PanelBridge> bridge;
  std::size_t events_taken = 0;
};

}  // namespace

// The cases run in order on one bridge, so each sign-in replaces the session left by the one
// before. Only the last answer carries is_admin, which is what the check after the loop relies on.
TEST_F(SignIn, EachSignInKeepsTheSessionAndSendsItsEvent) {
  struct Case {
    const char* operation;
    Json args;
    const char* path;
    Json sent_body;  // null: the guest body with the device id
    Json answer;
    const char* event;
    const char* user_type;
    const char* telegram_id;
  };
  // The rows also fix how input and ids are converted. A null Telegram argument is sent as an
  // empty object, and spaces around the site link are cut. A telegram_id of 0 is reported as an
  // empty text, 123456789012, too large for 32 bits, must keep all its digits, and the string "77"
  // stays as it is. Paid access makes the user "community", and is_admin makes it "admin" even
  // though an id is present.
  const Case cases[] = {
      {"veltrin_auth_guest",
       Json::array(),
       "/api/veltrin/auth/guest",
       nullptr,
       {{"session_token", "s-guest"}, {"is_guest", true}, {"telegram_id", 0}},
       "open",
       "guest",
       ""},
      {"veltrin_auth_telegram",
       Json::array({nullptr}),
       "/api/veltrin/auth/telegram",
       Json::object(),
       {{"session_token", "s-tg"}, {"telegram_id", 123456789012}},
       "login",
       "telegram",
       "123456789012"},
      {"veltrin_auth_telegram",
       Json::array({{{"id", 5}, {"hash", "h"}}}),
       "/api/veltrin/auth/telegram",
       {{"id", 5}, {"hash", "h"}},
       {{"session_token", "s-tg2"}, {"has_paid_access", true}},
       "login",
       "community",
       ""},
      {"veltrin_auth_site_link",
       Json::array({"  https://site/l?x=1  "}),
       "/api/veltrin/auth/site-link",
       {{"link", "https://site/l?x=1"}},
       {{"session_token", "s-site"}, {"is_admin", true}, {"telegram_id", "77"}},
       "login",
       "admin",
       "77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.args.dump());
    // Two cases use the Telegram path; without clearing, the second would find two requests there
    // and fail the count below.
    bot.clear_requests();
    bot.reply("POST", c.path, FakeReply{200, c.answer.dump()});
    const Json result = call(c.operation, c.args);
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["data"], c.answer);
    // Successful answers carry a timing field; failed ones have just ok and error, which the
    // failure test checks by size.
    EXPECT_TRUE(result.contains("ms"));

    const auto sent = bot.requests_to(c.path);
    ASSERT_EQ(sent.size(), 1u);
    const Json expected_body =
        c.sent_body.is_null() ? Json{{"device_id", bridge->config().guest_device_id}} : c.sent_body;
    EXPECT_EQ(sent[0].json(), expected_body);

    // The token: in the settings and protected storage, not in the file; the client sends it.
    const std::string token = c.answer["session_token"];
    EXPECT_EQ(bridge->config().veltrin_session, token);
    EXPECT_EQ(test_env::secrets().load(connection_config::SESSION_SECRET).value_or("<none>"),
              token);
    EXPECT_EQ(json_file::read(config_file())["veltrin_session"], "");
    // The header of a following request proves that the client itself took the new token, and not
    // just the settings.
    bot.reply("GET", "/api/veltrin/me", FakeReply{200, "{}"});
    EXPECT_EQ(call("veltrin_me")["ok"], true);
    EXPECT_EQ(bot.requests_to("/api/veltrin/me").back().header("X-Veltrin-Session"), token);

    // Taking the event in each round keeps next_event in step with the cases.
    EXPECT_EQ(next_event(), expected_event(c.event, c.user_type, c.telegram_id));
  }
  // The site-link answer said is_admin: the flag is kept, in memory and in the file.
  EXPECT_TRUE(bridge->config().admin_capable);
  EXPECT_EQ(json_file::read(config_file())["admin_capable"], true);
}

// Three answers in a row on one bridge: the first sets a token and the admin flag, the next two
// bring no token. Neither may overwrite what the first one set.
TEST_F(SignIn, AnswerWithoutTokenKeepsTheSessionAndNeverClearsTheAdminFlag) {
  bot.reply("POST", "/api/veltrin/auth/guest",
            FakeReply{200, R"({"session_token":"first","is_admin":true})"});
  ASSERT_EQ(call("veltrin_auth_guest")["ok"], true);
  // Takes the first sign-in's event out of the way, so that the next read returns the second
  // one's.
  next_event();

  std::filesystem::remove(config_file());  // shows that the settings are saved again
  bot.reply("POST", "/api/veltrin/auth/guest",
            FakeReply{200, R"({"session_token":"","is_admin":false,"has_access":true})"});
  const Json result = call("veltrin_auth_guest");
  ASSERT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(bridge->config().veltrin_session, "first");
  EXPECT_TRUE(bridge->config().admin_capable);
  ASSERT_TRUE(std::filesystem::exists(config_file()));
  EXPECT_EQ(json_file::read(config_file())["admin_capable"], true);
  // The user type comes from the latest answer and not from the kept flag: admin_capable is still
  // true here, yet has_access alone makes the event say "community".
  EXPECT_EQ(next_event(), expected_event("open", "community", ""));

  // An empty body is an empty answer: a save of unchanged settings and a guest event.
  bot.reply("POST", "/api/veltrin/auth/telegram", FakeReply{200, ""});
  const Json empty = call("veltrin_auth_telegram", Json::array({{{"id", 1}}}));
  ASSERT_EQ(empty["ok"], true) << empty.dump();
  EXPECT_EQ(empty["data"], Json::object());
  EXPECT_EQ(bridge->config().veltrin_session, "first");
  // The event name follows the operation, "login" for Telegram, while the type falls back to
  // "guest" because the answer says nothing about the user.
  EXPECT_EQ(next_event(), expected_event("login", "guest", ""));
}

TEST_F(SignIn, FailedSignInsChangeNothingAndSendNoEvent) {
  ASSERT_EQ(bridge->call("save_veltrin_session", Json::array({"old"}))["ok"], true);
  // Read after the session is saved, so it is the state that each failure must leave behind.
  // Comparing text finds any changed byte, but not a rewrite with the same content.
  const std::string file_before = json_file::read_text(config_file());
  struct Case {
    const char* operation;
    Json args;
    const char* path;
    FakeReply reply;
    std::string error;  // empty: any text but the session message
  };
  // The rows cover refusals (401, 403), successful statuses whose JSON is an array or a string
  // instead of an object, and redirects. A redirect counts as a failure even when its body holds a
  // token, as in the 308 row, and the 302 row expects the target address in the error text.
  const Case cases[] = {
      {"veltrin_auth_guest", Json::array(), "/api/veltrin/auth/guest", FakeReply{401, ""},
       kSessionMessage},
      {"veltrin_auth_telegram", Json::array({{{"id", 1}}}), "/api/veltrin/auth/telegram",
       FakeReply{403, R"({"error":"Доступ закрыт"})"}, "Доступ закрыт"},
      {"veltrin_auth_site_link", Json::array({"L"}), "/api/veltrin/auth/site-link",
       FakeReply{401, ""}, ""},
      {"veltrin_auth_guest", Json::array(), "/api/veltrin/auth/guest",
       FakeReply{200, R"([{"session_token":"new","is_admin":true}])"}, ""},
      {"veltrin_auth_site_link", Json::array({"L"}), "/api/veltrin/auth/site-link",
       FakeReply{200, R"("new")"}, ""},
      {"veltrin_auth_guest", Json::array(), "/api/veltrin/auth/guest",
       FakeReply{302, "", {}, "text/html", {{"Location", "https://elsewhere.example/"}}},
       "Ошибка сервера (302 Found): перенаправление на https://elsewhere.example/"},
      {"veltrin_auth_site_link", Json::array({"L"}), "/api/veltrin/auth/site-link",
       FakeReply{308,
                 R"({"session_token":"new"})",
                 {},
                 "application/json",
                 {{"Location", "https://elsewhere.example/"}}},
       ""},
  };
  // Counting started posts before and after shows that no event was sent, without waiting for
  // something that should never arrive.
  const auto events_before = telemetry_client::detail::posts_started();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.reply.status) + " " +
                 c.reply.body);
    bot.reply("POST", c.path, c.reply);
    const Json result = call(c.operation, c.args);
    ASSERT_EQ(result["ok"], false) << result.dump();
    EXPECT_EQ(result.size(), 2u) << result.dump();
    const std::string error = result["error"];
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_FALSE(error.empty());
      EXPECT_NE(error, kSessionMessage);
    }
    EXPECT_EQ(bridge->config().veltrin_session, "old");
    // The client keeps its own session, so it is checked apart from the settings; the two could
    // drift if a failure updated one of them.
    EXPECT_EQ(bridge->client()->veltrin_session(), "old");
    EXPECT_FALSE(bridge->config().admin_capable);
    EXPECT_EQ(json_file::read_text(config_file()), file_before);
  }
  EXPECT_EQ(telemetry_client::detail::posts_started(), events_before);
}

TEST_F(SignIn, UnreachableServerFailsWithTheClientText) {
  const loopback_socket::RefusingPort closed;
  // Saving the settings again moves the client from the fake bot to a port that refuses
  // connections.
  bridge->call("save_config", Json::array({"127.0.0.1", closed.port(), "admin-token", ""}));
  const std::string server = "127.0.0.1:" + std::to_string(closed.port());
  const std::tuple<const char*, Json, std::string> cases[] = {
      {"veltrin_auth_guest", Json::array(), "/api/veltrin/auth/guest"},
      {"veltrin_auth_site_link", Json::array({"L"}), "/api/veltrin/auth/site-link"},
  };
  for (const auto& [operation, args, path] : cases) {
    SCOPED_TRACE(operation);
    const Json result = call(operation, args);
    EXPECT_EQ(result["ok"], false) << result.dump();
    // The HTTP client's own text: the address it could not reach and libcurl's words.
    const std::string error = result["error"].get<std::string>();
    EXPECT_NE(error.find(server + path), std::string::npos) << error;
    // Leaves out the first letter so that both "Connect" and "connect" match, as the wording
    // depends on libcurl.
    EXPECT_NE(error.find("onnect"), std::string::npos) << error;
  }
}

TEST_F(SignIn, FailedSaveReachesThePageButTheClientUsesTheNewToken) {
  // A folder in the file's place: the settings cannot be written over it.
  std::filesystem::remove(config_file());
  // Creating the inner folder turns the settings path itself into a non-empty directory, which
  // neither a file write nor a rename of a file can replace.
  std::filesystem::create_directories(config_file() / "blocker");
  bot.reply("POST", "/api/veltrin/auth/guest",
            FakeReply{200, R"({"session_token":"unsaved","is_admin":true})"});
  const auto events_before = telemetry_client::detail::posts_started();

  const Json result = call("veltrin_auth_guest");
  ASSERT_EQ(result["ok"], false) << result.dump();
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  // Memory and client are already updated when the save fails, so the page gets an error while the
  // new session is in use. Undoing one of them on failure would make the two disagree.
  EXPECT_EQ(bridge->config().veltrin_session, "unsaved");
  EXPECT_TRUE(bridge->config().admin_capable);
  EXPECT_EQ(bridge->client()->veltrin_session(), "unsaved");
  EXPECT_EQ(telemetry_client::detail::posts_started(), events_before) << "no event";
}

TEST_F(SignIn, FailedSignOutSaveStillSignsTheClientOut) {
  ASSERT_EQ(bridge->call("save_veltrin_session", Json::array({"old"}))["ok"], true);
  std::filesystem::remove(config_file());
  std::filesystem::create_directories(config_file() / "blocker");

  // Unlike a sign-in, which turns a failed save into an ok=false answer, this operation lets the
  // exception out of call. The session must be dropped before it is thrown.
  EXPECT_ANY_THROW(bridge->call("save_veltrin_session", Json::array({""})));
  EXPECT_EQ(bridge->config().veltrin_session, "");
  EXPECT_EQ(bridge->client()->veltrin_session(), "") << "the client must not keep the old session";
}

// Either operation may win, so the test does not expect a particular session. It requires that
// settings, client and stored copy all show the same winner.
TEST_F(SignIn, SignInRacingSignOutLeavesRecordAndClientAgreeing) {
  bot.reply("POST", "/api/veltrin/auth/guest", FakeReply{200, R"({"session_token":"in"})"});
  // One round may happen to run the two calls one after the other; repeating makes a harmful
  // interleaving more likely to show.
  for (int round = 0; round < 40; ++round) {
    // Starting from "old" makes a round where neither call took effect visible, because "old" is
    // not among the accepted results.
    ASSERT_EQ(bridge->call("save_veltrin_session", Json::array({"old"}))["ok"], true);
    auto sign_in = std::async(std::launch::async, [&] { return call("veltrin_auth_guest"); });
    auto sign_out = std::async(std::launch::async, [&] {
      return bridge->call("save_veltrin_session", Json::array({""}));
    });
    EXPECT_EQ(sign_in.get()["ok"], true);
    EXPECT_EQ(sign_out.get()["ok"], true);
    // Read after both futures are finished, so neither call can still be changing it.
    const std::string kept = bridge->config().veltrin_session;
    EXPECT_TRUE(kept == "in" || kept == "") << kept;
    ASSERT_EQ(bridge->client()->veltrin_session(), kept) << "round " << round;
    EXPECT_EQ(ConnectionConfig::load().veltrin_session, kept) << "the file holds the last word";
  }
}

// The event's user comes from a fresh /api/veltrin/me request. If that fails or returns something
// other than an object, the event still goes out, as a guest.
TEST_F(SignIn, TelemetryEventReportsTheSignedInUser) {
  struct Case {
    Json event;
    FakeReply me;
    const char* sent_event;
    const char* user_type;
    const char* telegram_id;
  };
  // Event names are trimmed, so " tab_open " is sent as "tab_open", and a blank or null name
  // becomes "event". In the first row is_guest decides the type although an id is present, and the
  // id 7 is still reported.
  const Case cases[] = {
      {" tab_open ", FakeReply{200, R"({"is_guest":true,"telegram_id":7})"}, "tab_open", "guest",
       "7"},
      {"x", FakeReply{200, R"({"telegram_id":4242})"}, "x", "telegram", "4242"},
      {"  ", FakeReply{200, R"({"is_admin":true})"}, "event", "admin", ""},
      {nullptr, FakeReply{401, ""}, "event", "guest", ""},
      {"y", FakeReply{200, "[1,2]"}, "y", "guest", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump());
    bot.reply("GET", "/api/veltrin/me", c.me);
    const Json result = call("telemetry_event", Json::array({c.event}));
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["data"], Json({{"sent", true}}));
    EXPECT_EQ(next_event(), expected_event(c.sent_event, c.user_type, c.telegram_id));
  }

  // Server away and telemetry off: the page still hears that the event was sent.
  telemetry_client::detail::set_endpoint(" ", "tele-secret");
  const loopback_socket::RefusingPort closed;
  bridge->call("save_config", Json::array({"127.0.0.1", closed.port(), "admin-token", ""}));
  // Taken after the settings are saved, so the comparison covers just the telemetry_event call.
  const auto events_before = telemetry_client::detail::posts_started();
  const Json off = call("telemetry_event", Json::array({"z"}));
  EXPECT_EQ(off["ok"], true) << off.dump();
  EXPECT_EQ(off["data"], Json({{"sent", true}}));
  EXPECT_EQ(telemetry_client::detail::posts_started(), events_before);
}

// Browser sign-in: the test's browser plays the site and sends the callback.
class BrowserSignIn : public SignIn {
 protected:
  // When the sign-in page is opened, requests `target` from the callback server; "<state>" in
  // it becomes the state of the opened address.
  void answer_with(const std::string& target, const std::string& headers = "") {
    // The request runs in its own task so that opening the browser returns at once, as with a real
    // one, and the bridge can go on to wait for the callback. The strings are captured by value
    // because the task outlives this handler.
    browser.on_open([this, target, headers](const std::string& address) {
      // Probed at the moment of opening: the server has to be listening before the browser can be
      // sent back to it.
      listening_when_opened = !auth_test::connection_refused(panel_auth_server_port);
      std::string request = target;
      const auto mark = request.find("<state>");
      // The 7 is the length of "<state>". Only the first mark is replaced, and a target without
      // one is sent unchanged.
      if (mark != std::string::npos) request.replace(mark, 7, state_of(address));
      callback_answer = std::async(std::launch::async, [request, headers] {
        return auth_test::raw_request(panel_auth_server_port, "GET", request, headers);
      });
    });
  }
  // Takes everything after "&state=", so it relies on state being the last parameter of the opened
  // address. Without one it returns an empty string.
  static std::string state_of(const std::string& address) {
    const auto at = address.find("&state=");
    return at == std::string::npos ? std::string() : address.substr(at + 7);
  }
  static constexpr int panel_auth_server_port = 9876;
  auth_test::CallbackPortLock port_lock;
  // A future from std::async waits for its task when destroyed, so even an unread callback ends
  // before port_lock, declared above it, is released.
  std::future<auth_test::RawAnswer> callback_answer;
  bool listening_when_opened = false;
};

TEST_F(BrowserSignIn, OpensTheSignInPageAndExchangesTheLinkItGets) {
  // The link holds a space and an "&", so it survives only if it is encoded and decoded exactly
  // once. The target adds outer spaces, which must be trimmed, and a second link parameter, which
  // must lose to the first.
  const std::string link = "https://site.example/ru/veltrin/l?t=a b&k=1";
  answer_with("/callback?link=" + url::percent_encode("  " + link + " ") +
              "&link=second&state=<state>");
  bot.reply("POST", "/api/veltrin/auth/site-link",
            FakeReply{200, R"({"session_token":"s-browser","has_volume_access":true})"});

  const Json result = call("start_site_auth");
  ASSERT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["data"]["session_token"], "s-browser");
  ASSERT_EQ(browser.opened().size(), 1u);
  // Everything up to the state is fixed and compared as a prefix. The literal is split inside an
  // escape: "%" and "3A" join to "%3A", the colon before the port.
  const std::string sign_in_page = panel_defaults::PANEL_SITE_URL +
                                   "/ru/veltrin/panel-auth?callback=http%3A%2F%2F127.0.0.1%"
                                   "3A9876%2Fcallback&state=";
  EXPECT_EQ(browser.opened()[0].substr(0, sign_in_page.size()), sign_in_page);
  const std::string state = state_of(browser.opened()[0]);
  // The state is 32 lowercase hex digits, which is 16 bytes.
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos) << state;
  EXPECT_TRUE(listening_when_opened) << "the browser was opened before the server listened";
  EXPECT_EQ(callback_answer.get().status, 200);
  const auto sent = bot.requests_to("/api/veltrin/auth/site-link");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), Json({{"link", link}}));
  EXPECT_EQ(bridge->config().veltrin_session, "s-browser");
  EXPECT_EQ(bridge->client()->veltrin_session(), "s-browser");
  EXPECT_EQ(next_event(), expected_event("login", "community", ""));
  // The callback server must be gone once the call has returned, or the next sign-in would find
  // its port taken.
  EXPECT_TRUE(auth_test::connection_refused(9876));
}

// Each sign-in sends a fresh state; a callback that echoes another one or none, or that a page
// loads as an image, is refused while the real one goes through. Two sign-ins in a row both listen
// on the fixed port, and neither leaves the server's side of a connection waiting out its close.
TEST_F(BrowserSignIn, TwoSignInsInARowEachTakeOnlyTheirOwnCallback) {
  bot.reply("POST", "/api/veltrin/auth/site-link", FakeReply{200, R"({"session_token":"s"})"});
  // Filled by the callback task and read after the loop, when callback_answer.get() has finished
  // both tasks, so no lock is needed.
  std::vector<int> forged_statuses;
  browser.on_open([&](const std::string& address) {
    const std::string state = state_of(address);
    // The state is copied because it belongs to the handler, which returns while the task is still
    // running.
    callback_answer = std::async(std::launch::async, [&, state] {
      forged_statuses.push_back(
          auth_test::raw_request(9876, "GET", "/callback?link=forged&state=not-" + state).status);
      forged_statuses.push_back(
          auth_test::raw_request(9876, "GET", "/callback?link=forged").status);
      forged_statuses.push_back(auth_test::raw_request(9876, "GET", "/callback?link=forged",
                                                       "Sec-Fetch-Dest: image\r\n"
                                                       "Sec-Fetch-Mode: no-cors\r\n")
                                    .status);
      // The genuine callback comes last, since accepting it ends the sign-in; the refused ones
      // before it must leave the wait going.
      return auth_test::raw_request(9876, "GET", "/callback?link=real&state=" + state,
                                    "Sec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\n");
    });
  });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Json result = call("start_site_auth");
    ASSERT_EQ(result["ok"], true) << result.dump();
    const auto page = callback_answer.get();
    EXPECT_EQ(page.status, 200);
    // In TCP the side that closes first keeps the connection in TIME_WAIT, which on the server's
    // side could hinder listening on the same port again.
    EXPECT_FALSE(page.server_closed_first);
    EXPECT_FALSE(auth_test::closed_first_on(9876)) << "the server closed first";
    next_event();
  }
  // Three refused requests in each of two rounds make six.
  EXPECT_EQ(forged_statuses, std::vector<int>(6, 403));
  ASSERT_EQ(browser.opened().size(), 2u);
  EXPECT_NE(state_of(browser.opened()[0]), state_of(browser.opened()[1]));
  const auto sent = bot.requests_to("/api/veltrin/auth/site-link");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].json(), Json({{"link", "real"}}));
}

// The site's error text is the site's message, after the panel's own sentence.
TEST_F(BrowserSignIn, CallbackWithoutALinkFailsWithTheSitesMessageOrTheCancelText) {
  // The site's message is trimmed, and the order of state and error does not matter. In the last
  // row the link decodes to two spaces and a tab and the error "+" to a space; both count as
  // absent, so the cancel text is used.
  const std::pair<std::string, std::string> cases[] = {
      {"/callback?error=" + url::percent_encode("  Пользователь отказался \n") + "&state=<state>",
       "Сайт не завершил вход. Сообщение сайта: Пользователь отказался"},
      {"/callback?state=<state>&error=" + url::percent_encode("Срок ссылки истёк"),
       "Сайт не завершил вход. Сообщение сайта: Срок ссылки истёк"},
      {"/callback?state=<state>", "Вход отменён или не завершён"},
      {"/callback?link=%20%20%09&error=+&state=<state>", "Вход отменён или не завершён"},
  };
  for (const auto& [target, error] : cases) {
    SCOPED_TRACE(target);
    answer_with(target);
    const Json result = call("start_site_auth");
    EXPECT_EQ(result, Json({{"ok", false}, {"error", error}}));
    // The browser still gets a normal page, although the sign-in itself failed.
    EXPECT_EQ(callback_answer.get().status, 200);
  }
  EXPECT_TRUE(bot.requests().empty()) << "no link, no exchange";
}

// The site would send the sign-in link to whatever holds the port: nothing is opened then.
TEST_F(BrowserSignIn, TakenPortOpensNothingAndSaysSo) {
  const loopback_socket::Socket holder =
      loopback_socket::listen_on(9876, 4, /*reuse_address=*/true);
  ASSERT_NE(holder, loopback_socket::kNone) << loopback_socket::last_error_text();

  const Json result = call("start_site_auth");
  EXPECT_EQ(result, Json({{"ok", false},
                          {"error",
                           "Порт входа 127.0.0.1:9876 занят другой программой, вход через браузер "
                           "не начат. Попробуйте ещё раз чуть позже."}}));
  loopback_socket::close(holder);
  EXPECT_TRUE(browser.opened().empty()) << "the sign-in page was opened";
  EXPECT_TRUE(bot.requests().empty());

  // Once the port is free again, the next sign-in goes through.
  answer_with("/callback?link=L&state=<state>");
  bot.reply("POST", "/api/veltrin/auth/site-link", FakeReply{200, R"({"session_token":"s"})"});
  EXPECT_EQ(call("start_site_auth")["ok"], true);
  EXPECT_EQ(callback_answer.get().status, 200);

  // A browser that cannot be started does not stop the sign-in: the wait still follows, and the
  // user can open the sign-in page by hand.
  browser.fail_opening();
  // The call blocks until a callback arrives, so it runs in a task while this thread plays the
  // user.
  auto signing_in = std::async(std::launch::async, [&] { return call("start_site_auth"); });
  // Both conditions are needed: the requests below need a listening server, and back() needs at
  // least one recorded address.
  ASSERT_TRUE(test_wait::wait_for(
      [&] { return !auth_test::connection_refused(9876) && !browser.refused().empty(); }));
  const std::string state = state_of(browser.refused().back());
  // A callback without the state is refused and does not end the wait, so the correct one after it
  // still succeeds.
  EXPECT_EQ(auth_test::raw_request(9876, "GET", "/callback?link=by-hand").status, 403);
  EXPECT_EQ(auth_test::raw_request(9876, "GET", "/callback?link=by-hand&state=" + state).status,
            200);
  EXPECT_EQ(signing_in.get()["ok"], true);
  // The earlier sign-in in this test already sent link L, hence the last request is the one to
  // look at.
  EXPECT_EQ(bot.requests_to("/api/veltrin/auth/site-link").back().json(),
            Json({{"link", "by-hand"}}));
}
