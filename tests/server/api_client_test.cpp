#include "server/api_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/fake_bot_server.h"
#include "support/http_test_cert.h"
#include "support/test_env.h"
#include "support/timeout_recorder.h"

using test_support::FakeBotServer;
using test_support::FakeReply;
using test_support::ReplyGate;
using test_support::TimeoutRecorder;

namespace {

ConnectionConfig config_for(const FakeBotServer& server, std::string token = "admin-secret") {
  ConnectionConfig config;
  config.host = server.host();
  config.port = server.port();
  config.token = std::move(token);
  config.guest_device_id = "0123456789abcdef";
  return config;
}

std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(BotApiClient, AdministratorRequestsCarryTheTokenEvenWhenEmpty) {
  FakeBotServer server;
  BotApiClient client(config_for(server, ""));
  client.status();
  client.veltrin_me();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("X-Admin-Token"), "");
  EXPECT_EQ(seen[0].header("X-Veltrin-Session"), std::nullopt);
  EXPECT_EQ(seen[1].header("X-Admin-Token"), "");
  EXPECT_EQ(seen[1].header("X-Veltrin-Session"), "");  // no one signed in: sent empty
}

TEST(BotApiClient, SessionTokenIsReadForEveryVeltrinRequest) {
  FakeBotServer server;
  ConnectionConfig config = config_for(server);
  config.veltrin_session = "first";
  BotApiClient client(config);
  client.veltrin_me();
  client.set_veltrin_session("second");
  client.veltrin_refresh();
  client.veltrin_auth_site_link("  https://site/link?code=1 ");

  const auto seen = server.requests();
  EXPECT_EQ(seen[0].header("X-Veltrin-Session"), "first");
  EXPECT_EQ(seen[1].header("X-Veltrin-Session"), "second");
  EXPECT_EQ(seen[1].body, "{}");  // an empty object, not an empty body
  // The site-link exchange takes the administrator path: no session header.
  EXPECT_EQ(seen[2].target, "/api/veltrin/auth/site-link");
  EXPECT_EQ(seen[2].header("X-Veltrin-Session"), std::nullopt);
  EXPECT_EQ(seen[2].header("X-Admin-Token"), "admin-secret");
  EXPECT_EQ(seen[2].json(), (Json{{"link", "https://site/link?code=1"}}));
}

TEST(BotApiClient, ExtraHeadersNeverReplaceTheSessionHeader) {
  FakeBotServer server;
  ConnectionConfig config = config_for(server);
  config.veltrin_session = "real";
  BotApiClient client(config);
  client._veltrin_request("GET", "/api/veltrin/me", std::nullopt,
                          {{"x-veltrin-session", "forged"}, {"X-Extra", "1"}});
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("X-Veltrin-Session"), "real");
  EXPECT_EQ(seen.header("X-Extra"), "1");
  int session_headers = 0;
  for (const auto& header : seen.headers) session_headers += header.first == "X-Veltrin-Session";
  EXPECT_EQ(session_headers, 1);
}

TEST(BotApiClient, PathRulesEncodeIdsAndTimeFramesAndUpperCaseSymbols) {
  FakeBotServer server;
  BotApiClient client(config_for(server));
  client.remove_ban("btcusdt");
  client.add_ban("btc", "spam");
  client.tracking_detail("a/b c");
  client.tracking_chart("7", "");
  client.tracking_chart("7", "15m");
  client.veltrin_tracking_chart("x?y", "1h&z");
  client.veltrin_tracking_live("ж");
  client.remove_ban("../restart");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/api/ban-list/BTCUSDT");
  EXPECT_EQ(seen[1].json(), (Json{{"symbol", "btc"}, {"reason", "spam"}}));
  EXPECT_EQ(seen[2].target, "/api/tracking/a%2Fb%20c");
  EXPECT_EQ(seen[3].target, "/api/tracking/7/chart?tf=1m");
  EXPECT_EQ(seen[4].target, "/api/tracking/7/chart?tf=15m");
  EXPECT_EQ(seen[5].target, "/api/veltrin/tracking/x%3Fy/chart?tf=1h%26z");
  EXPECT_EQ(seen[6].target, "/api/veltrin/tracking/%D0%B6/live");
  // A typed symbol stays one path segment.
  EXPECT_EQ(seen[7].target, "/api/ban-list/..%2FRESTART");

  EXPECT_NE(failure_of([&] { client.remove_ban(42); }), "(no failure)");
  EXPECT_EQ(server.requests().size(), 8u);  // nothing sent for a symbol that is not text
}

TEST(BotApiClient, AnswerShapes) {
  FakeBotServer server;
  BotApiClient client(config_for(server));
  server.reply("GET", "/api/status", {204, ""});
  server.reply("GET", "/api/signals", {204, ""});
  server.reply("GET", "/api/logs", {204, ""});
  server.reply("GET", "/api/tracking", {200, R"({"items":null})"});
  server.reply("GET", "/api/veltrin/tracking", {200, R"({"other":1})"});
  server.reply("GET", "/api/veltrin/signals", {200, R"([1,2])"});
  server.reply("GET", "/api/ban-list", {200, R"(["BTC"])"});
  server.reply("GET", "/api/deploy/manifest", {200, "<html>"});

  EXPECT_EQ(client.status(), Json::object());
  EXPECT_EQ(client.signals(), Json::array());
  EXPECT_EQ(client.logs(), "");
  EXPECT_EQ(client.tracking(), Json(nullptr));
  EXPECT_EQ(client.veltrin_tracking(), Json::array());
  EXPECT_EQ(client.ban_list(), Json::array({"BTC"}));  // whole answer, whatever its type
  const std::string not_object = failure_of([&] { client.veltrin_signals(); });
  EXPECT_NE(not_object.find("not a JSON object"), std::string::npos) << not_object;
  const std::string not_json = failure_of([&] { client.deploy_manifest(); });
  EXPECT_NE(not_json.find("parse error"), std::string::npos) << not_json;
}

TEST(BotApiClient, AdministratorFailuresKeepTheHttpClientsText) {
  FakeBotServer server;
  BotApiClient client(config_for(server));
  server.reply("GET", "/api/status", {401, R"({"error":"Unauthorized"})"});
  server.reply("POST", "/api/veltrin/auth/site-link", {401, R"({"error":"Unauthorized"})"});
  const std::string expected = "HTTP error 401 Unauthorized for " + server.base_url();
  EXPECT_EQ(failure_of([&] { client.status(); }), expected + "/api/status");
  EXPECT_EQ(failure_of([&] { client.veltrin_auth_site_link("x"); }),
            expected + "/api/veltrin/auth/site-link");
}

TEST(BotApiClient, ARedirectIsAFailureNamingWhereItPointed) {
  FakeBotServer server;
  BotApiClient client(config_for(server));
  const std::string elsewhere = "https://elsewhere.example/steal";
  struct Operation {
    std::string method;
    std::string path;
    bool veltrin;
    std::function<void()> call;
  };
  const std::vector<Operation> operations = {
      {"GET", "/api/signals", false, [&] { client.signals(); }},
      {"GET", "/api/logs", false, [&] { client.logs(); }},
      {"POST", "/api/restart", false, [&] { client.restart(); }},
      {"POST", "/api/deploy/files", false, [&] { client.deploy_files(Json::array()); }},
      {"PUT", "/api/settings", false, [&] { client.update_settings(Json::object()); }},
      {"DELETE", "/api/ban-list/BTCUSDT", false, [&] { client.remove_ban("btcusdt"); }},
      {"POST", "/api/veltrin/auth/site-link", false, [&] { client.veltrin_auth_site_link("l"); }},
      {"POST", "/api/veltrin/auth/guest", true, [&] { client.veltrin_auth_guest(); }},
      {"GET", "/api/veltrin/tracking", true, [&] { client.veltrin_tracking(); }},
  };
  for (const int status : {301, 302, 307, 308}) {
    for (const std::string body : {"", R"({"items":[],"text":"","ok":true})"}) {
      for (const auto& op : operations) {
        server.reply(op.method, op.path,
                     {status, body, {}, "application/json", {{"Location", elsewhere}}});
        const std::string failure = failure_of(op.call);
        const std::string target = server.requests().back().target;
        const std::string reason(http::standard_reason(status));
        const std::string expected =
            op.veltrin ? "Ошибка сервера (" + std::to_string(status) + " " + reason +
                             "): перенаправление на " + elsewhere
                       : "HTTP error " + std::to_string(status) + " " + reason + " for " +
                             server.base_url() + target + " (Location: " + elsewhere + ")";
        EXPECT_EQ(failure, expected) << op.method << " " << target << " " << body;
      }
    }
  }
  server.reply("GET", "/api/status", {303, ""});
  EXPECT_EQ(failure_of([&] { client.status(); }),
            "HTTP error 303 See Other for " + server.base_url() + "/api/status (no Location)");
  server.reply("GET", "/api/veltrin/me", {304, ""});
  EXPECT_EQ(failure_of([&] { client.veltrin_me(); }),
            "Ошибка сервера (304 Not Modified): перенаправление без адреса");
  EXPECT_TRUE(server.requests_to("/steal").empty());
}

TEST(BotApiClient, VeltrinErrorWording) {
  const std::string limit =
      "Ваши попытки Анализера на сегодня закончились. Завтра лимит обновится, или войди с "
      "community-подпиской.";
  const std::string session = "Сессия недействительна. Зайди в профиль и войди снова.";
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {429, R"({"error":"slow down"})", limit},
      {429, "", limit},
      {400, R"({"error":"Daily analyze limit reached"})", limit},
      {403, R"({"message":"Лимит Анализера на сегодня исчерпан"})", limit},
      {500, R"({"error":" Daily analyze limit reached "})", limit},  // trimmed first
      {401, R"({"error":"Unauthorized"})", session},
      {401, "", session},
      {401, "<html>oops</html>", session},
      {401, R"({"error":"Токен устарел"})", "Токен устарел"},
      {403, "", "Нет доступа к этой функции"},
      {403, R"({"error":"Только для подписчиков"})", "Только для подписчиков"},
      {400, R"([1,2])", "Неверный запрос к серверу"},
      {400, R"({"message":"bad symbol"})", "bad symbol"},
      {502, "{}", "Сервер не смог получить данные с биржи. Попробуй позже."},
      {500, "", "Ошибка сервера (500)"},
      {404, R"({"message":"  not here  "})", "not here"},
      {404, R"({"error":false,"message":"from message"})", "from message"},
      {404, R"({"error":"   ","message":"hidden"})", "Ошибка сервера (404)"},
      {418, R"({"error":0,"message":""})", "Ошибка сервера (418)"},
      {409, R"({"error":{"code":7}})", R"({"code":7})"},
  };
  FakeBotServer server;
  BotApiClient client(config_for(server));
  for (const auto& c : cases) {
    server.reply("GET", "/api/veltrin/me", {c.status, c.body});
    EXPECT_EQ(failure_of([&] { client.veltrin_me(); }), c.message)
        << "status " << c.status << " body " << c.body;
    EXPECT_EQ(api_client::detail::veltrin_error_message(c.status, c.body), c.message);
  }
}

TEST(BotApiClient, AnalyzerTimeOutDependsOnTheQuery) {
  FakeBotServer server;
  BotApiClient client(config_for(server));
  TimeoutRecorder timeouts;
  const std::vector<std::pair<Json, long>> cases = {
      {"/TOP", 360},  {"TopCoins", 360}, {"//top", 360}, {"  top  ", 360}, {"top btc", 120},
      {"/ top", 120}, {"", 120},         {nullptr, 120}, {"topcoin", 120}, {"///", 120},
  };
  for (const auto& [query, seconds] : cases) {
    client.veltrin_analyze(query);
    EXPECT_EQ(timeouts.last(), seconds) << query.dump();
    EXPECT_EQ(server.requests().back().json(), (Json{{"query", query}})) << "sent unchanged";
  }
}

TEST(BotApiClient, EachOperationHandsItsTimeOutToTheTransport) {
  FakeBotServer server;
  BotApiClient client(config_for(server));
  TimeoutRecorder timeouts;
  client.health();
  EXPECT_EQ(timeouts.last(), 20);
  client.health(std::chrono::seconds(4));
  EXPECT_EQ(timeouts.last(), 4);
  client.deploy_files(Json::array({"a.py"}));
  EXPECT_EQ(timeouts.last(), 120);
  client.veltrin_signals_outcomes();
  EXPECT_EQ(timeouts.last(), 20);
}

TEST(BotApiClient, TimeOutBoundsTheWaitForAnAnswer) {
  FakeBotServer server;
  // Held until the server stops: only the time-out can end the call.
  server.reply("GET", "/api/health", {200, "{}", ReplyGate()});
  BotApiClient client(config_for(server));
  const auto start = std::chrono::steady_clock::now();
  const std::string failure = failure_of([&] { client.health(std::chrono::seconds(1)); });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_NE(failure.find(server.base_url() + "/api/health"), std::string::npos) << failure;
  EXPECT_GE(waited, std::chrono::milliseconds(900)) << "gave up before its time-out";
}

TEST(BotApiClient, ASlowRequestDoesNotDelayOthers) {
  FakeBotServer server;
  ReplyGate slow_answer;
  server.reply("POST", "/api/veltrin/analyze", {200, R"({"slow":true})", slow_answer});
  server.reply("GET", "/api/status", {200, R"({"fast":true})"});
  BotApiClient client(config_for(server));

  auto slow = std::async(std::launch::async, [&] { return client.veltrin_analyze("top"); });
  ASSERT_TRUE(server.wait_for_requests(1));
  std::vector<std::future<Json>> quick;
  for (int i = 0; i < 20; ++i) {
    quick.push_back(std::async(std::launch::async, [&] { return client.status(); }));
  }
  for (auto& answer : quick) {
    // Each short call ends while the slow one is still waiting.
    EXPECT_EQ(answer.get(), (Json{{"fast", true}}));
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  slow_answer.open();
  EXPECT_EQ(slow.get(), (Json{{"slow", true}}));
}

TEST(BotApiClient, SessionReplacementIsWholeForConcurrentReaders) {
  FakeBotServer server;
  BotApiClient client(config_for(server));
  const std::string a(2000, 'a');
  const std::string b(2000, 'b');
  client.set_veltrin_session(a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) client.set_veltrin_session(i % 2 ? a : b);
  });
  for (int i = 0; i < 20; ++i) client.veltrin_me();
  done = true;
  writer.join();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 20u);
  for (const auto& request : seen) {
    const auto token = request.header("X-Veltrin-Session");
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(*token == a || *token == b) << token->substr(0, 20);
  }
}

// The fake server speaks TLS through OpenSSL in the Linux build only; the WinHTTP side has its
// own tests against the loopback sites of scripts/test-windows.
#ifndef _WIN32
TEST(BotApiClient, AnHttpsHostIsReachedOverCheckedTls) {
  const auto cert = test_support::make_test_certificate(test_env::make_dir("tls"));
  FakeBotServer server(FakeBotServer::Tls{cert.cert_file.string(), cert.key_file.string()});
  server.reply("GET", "/api/health", {200, R"({"ok":true})"});
  ConnectionConfig config = config_for(server);
  config.host = "https://" + server.host();

  // A certificate that no trusted authority signed: refused before any header is sent.
  const std::string refused = failure_of([&] { BotApiClient(config).health(); });
  EXPECT_NE(refused.find("https://127.0.0.1:" + std::to_string(server.port()) + "/api/health"),
            std::string::npos)
      << refused;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("X-Admin-Token"), std::nullopt);
  }

  const api_client::detail::AuthorityOverride trust(cert.cert_file.string());
  BotApiClient client(config);
  EXPECT_EQ(client.base_url(), server.base_url());
  EXPECT_EQ(client.health(), (Json{{"ok", true}}));
  ASSERT_FALSE(server.requests_to("/api/health").empty());
  EXPECT_EQ(server.requests_to("/api/health").back().header("X-Admin-Token"), "admin-secret");

  // A bare host keeps meaning plain http, and so does an explicit http://.
  FakeBotServer plain;
  for (const std::string& host :
       {plain.host(), "http://" + plain.host(), "HTTP://" + plain.host()}) {
    ConnectionConfig plain_config = config_for(plain);
    plain_config.host = host;
    EXPECT_EQ(BotApiClient(plain_config).health(), Json::object()) << host;
  }
  // https to a plain server is a failure, never a silent fall-back to http.
  ConnectionConfig mismatched = config_for(plain);
  mismatched.host = "https://" + plain.host();
  EXPECT_THROW(BotApiClient(mismatched).health(), http::TransportError);
}

TEST(BotApiClient, TokenHeadersNeverFollowARedirectOverTls) {
  const auto cert = test_support::make_test_certificate(test_env::make_dir("tls"));
  FakeBotServer server(FakeBotServer::Tls{cert.cert_file.string(), cert.key_file.string()});
  FakeBotServer elsewhere(FakeBotServer::Tls{cert.cert_file.string(), cert.key_file.string()});
  const api_client::detail::AuthorityOverride trust(cert.cert_file.string());
  ConnectionConfig config = config_for(server);
  config.host = "https://" + server.host();
  config.veltrin_session = "session-secret";
  BotApiClient client(config);
  const std::string target = elsewhere.base_url() + "/steal";
  server.set_default_reply({307, "", {}, "application/json", {{"Location", target}}});
  EXPECT_THROW(client.status(), http::StatusError);
  EXPECT_THROW(client.veltrin_me(), std::runtime_error);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(elsewhere.requests().empty());
}
#endif

}  // namespace
