// The bridge's server operations, driven by name through PanelBridge::call against the fake
// bot server, as the page drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>

#include "bridge/webview_api.h"
#include "support/fake_bot_server.h"
#include "support/loopback_socket.h"
#include "support/test_env.h"
#include "support/timeout_recorder.h"

using test_support::FakeBotServer;
using test_support::FakeReply;
using test_support::ReplyGate;
using test_support::TimeoutRecorder;

namespace {

// Checks how the bridge's operations become HTTP requests and how server replies become answers
// for the page. A table pairs each call with the request it should cause, and one loop compares
// method, target, body, headers, timeout and answer for every row. The other tests cover arguments
// refused before sending, failures turned into text, settings saved during a running call, and
// calls in parallel. They start from bridge_on, which points a new bridge at the fake server
// through save_config. Where order matters, a ReplyGate holds a reply back, so the outcome does
// not hang on timing.
const Json kWholeAnswer = {{"items", {1, 2}}, {"text", "log lines"}, {"n", 7}};

// The answer of save_config is not checked here, so a failed save would show up at the first
// operation. The bridge is given just an address and a token; the server object belongs to the
// test and has to outlive the calls.
std::unique_ptr<PanelBridge> bridge_on(const FakeBotServer& server,
                                       const std::string& token = "admin-secret") {
  auto bridge = std::make_unique<PanelBridge>();
  bridge->call("save_config", Json::array({server.host(), server.port(), token}));
  return bridge;
}

// Which part of the server's JSON becomes the answer's data: the whole body, its "items" or its
// "text".
enum class Shape { whole, items, text };

// One call and the single request it must cause. Rows are filled in by position, so a row that
// names a timeout has to name its shape as well.
struct Row {
  std::string operation;
  Json args;
  std::string method;
  std::string target;
  // In the table {} gives nullopt, while Json::object() expects a body of {}. So restart is a POST
  // with an empty body, and update_settings with null still sends {}.
  std::optional<Json> body;  // nullopt: no body at all
  Shape shape = Shape::whole;
  std::int64_t timeout = 20;
};

// Decides whether a row expects the session header. rfind from position 0 matches at the start of
// the target and nowhere else.
bool is_veltrin(const Row& row) {
  return row.target.rfind("/api/veltrin/", 0) == 0;
}

const std::vector<Row>& rows() {
  // args is the list of arguments, so Json::array({{{"a", 1}}}) is one argument, the object
  // {"a":1}. veltrin_analyze appears twice because its timeout depends on the trimmed query: "top"
  // gets 360 and "BTC" gets 120.
  static const std::vector<Row> table = {
      {"health", Json::array(), "GET", "/api/health", {}},
      {"health_quick", Json::array(), "GET", "/api/health", {}, Shape::whole, 4},
      {"status", Json::array(), "GET", "/api/status", {}},
      {"get_settings", Json::array(), "GET", "/api/settings", {}},
      {"update_settings", Json::array({{{"a", 1}}}), "PUT", "/api/settings", Json{{"a", 1}}},
      {"update_settings", Json::array({nullptr}), "PUT", "/api/settings", Json::object()},
      {"ban_list", Json::array(), "GET", "/api/ban-list", {}},
      {"add_ban", Json::array({"btc"}), "POST", "/api/ban-list",
       Json{{"symbol", "btc"}, {"reason", ""}}},
      {"add_ban", Json::array({"eth", nullptr}), "POST", "/api/ban-list",
       Json{{"symbol", "eth"}, {"reason", nullptr}}},
      {"remove_ban", Json::array({"btc"}), "DELETE", "/api/ban-list/BTC", {}},
      {"signals", Json::array(), "GET", "/api/signals?hours=168&limit=200", {}, Shape::items},
      {"signals",
       Json::array({"24", 50}),
       "GET",
       "/api/signals?hours=24&limit=50",
       {},
       Shape::items},
      {"signals", Json::array({24.7}), "GET", "/api/signals?hours=24&limit=200", {}, Shape::items},
      {"restart", Json::array(), "POST", "/api/restart", {}},
      {"deploy_manifest", Json::array(), "GET", "/api/deploy/manifest", {}},
      {"deploy_files", Json::array({nullptr}), "POST", "/api/deploy/files",
       Json{{"files", Json::array()}}, Shape::whole, 120},
      {"deploy_files", Json::array({{{{"path", "a.py"}}}}), "POST", "/api/deploy/files",
       Json{{"files", {{{"path", "a.py"}}}}}, Shape::whole, 120},
      {"logs", Json::array(), "GET", "/api/logs?lines=250", {}, Shape::text},
      {"logs", Json::array({50}), "GET", "/api/logs?lines=50", {}, Shape::text},
      {"tracking", Json::array(), "GET", "/api/tracking", {}, Shape::items},
      {"set_tracking", Json::array({7, 0}), "PUT", "/api/tracking/7", Json{{"enabled", false}}},
      {"set_tracking", Json::array({"7", 1}), "PUT", "/api/tracking/7", Json{{"enabled", true}}},
      {"tracking_detail", Json::array({"a/b c"}), "GET", "/api/tracking/a%2Fb%20c", {}},
      {"tracking_chart", Json::array({7, nullptr}), "GET", "/api/tracking/7/chart?tf=1m", {}},
      {"tracking_chart", Json::array({7}), "GET", "/api/tracking/7/chart?tf=1m", {}},
      {"tracking_chart", Json::array({"7", "15m"}), "GET", "/api/tracking/7/chart?tf=15m", {}},
      {"tracking_live", Json::array({12}), "GET", "/api/tracking/12/live", {}},
      {"veltrin_me", Json::array(), "GET", "/api/veltrin/me", {}},
      {"veltrin_refresh", Json::array(), "POST", "/api/veltrin/auth/refresh", Json::object()},
      {"veltrin_analyze", Json::array({"  top  "}), "POST", "/api/veltrin/analyze",
       Json{{"query", "top"}}, Shape::whole, 360},
      {"veltrin_analyze", Json::array({" BTC "}), "POST", "/api/veltrin/analyze",
       Json{{"query", "BTC"}}, Shape::whole, 120},
      {"veltrin_ban_list", Json::array(), "GET", "/api/veltrin/ban-list", {}},
      {"veltrin_tracking", Json::array(), "GET", "/api/veltrin/tracking", {}, Shape::items},
      {"veltrin_signals",
       Json::array(),
       "GET",
       "/api/veltrin/signals?hours=168&limit=200",
       {},
       Shape::items},
      {"veltrin_signals_outcomes",
       Json::array({"1", 2.9}),
       "GET",
       "/api/veltrin/signals/outcomes?hours=1&limit=2",
       {},
       Shape::items},
      {"veltrin_tracking_detail", Json::array({5}), "GET", "/api/veltrin/tracking/5", {}},
      {"veltrin_tracking_chart",
       Json::array({5, ""}),
       "GET",
       "/api/veltrin/tracking/5/chart?tf=1m",
       {}},
      {"veltrin_tracking_live", Json::array({"5"}), "GET", "/api/veltrin/tracking/5/live", {}},
  };
  return table;
}

// One server and one bridge serve all rows, so a row must not depend on what an earlier one left
// behind. A new server operation needs a row in rows() and its name in the set at the end.
TEST(BridgeServerOps, EveryOperationSendsItsRequestAndAnswersWithItsShape) {
  FakeBotServer server;
  // One reply fits all shapes because it holds both items and text. The three possible results
  // differ, so an operation that takes the wrong part fails its row.
  server.set_default_reply(FakeReply(200, kWholeAnswer.dump()));
  auto bridge = bridge_on(server);
  // Saved before the loop so that the veltrin rows have a session to send and the other rows have
  // one to leave out.
  bridge->call("save_veltrin_session", Json::array({"session-1"}));
  TimeoutRecorder timeouts;

  std::set<std::string> covered;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.operation + " " + row.args.dump());
    covered.insert(row.operation);
    // Dropping the previous row's request lets the count below prove that this call sent exactly
    // one.
    server.clear_requests();
    const Json answer = bridge->call(row.operation, row.args);

    // value() counts a missing "ok" as a failure, and ASSERT stops before the const lookup of
    // "data", which needs the key to exist.
    ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    const Json expected = row.shape == Shape::items  ? kWholeAnswer["items"]
                          : row.shape == Shape::text ? kWholeAnswer["text"]
                                                     : kWholeAnswer;
    EXPECT_EQ(answer["data"], expected);
    std::vector<std::string> keys;
    for (const auto& item : answer.items()) keys.push_back(item.key());
    // A vector comparison, so the order of the keys is part of the contract along with their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "data", "ms"}));
    EXPECT_TRUE(answer["ms"].is_number_integer());

    const auto seen = server.requests();
    // Rules out a repeated or additional request, and makes seen[0] valid for the checks that
    // follow.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, row.method);
    EXPECT_EQ(seen[0].target, row.target);
    if (row.body) {
      // Compares parsed JSON, so spacing in the body does not matter.
      EXPECT_EQ(seen[0].json(), *row.body);
    } else {
      EXPECT_EQ(seen[0].body, "");
    }
    EXPECT_EQ(seen[0].header("X-Admin-Token"), "admin-secret");
    // The admin token goes with every row, the session just with paths under /api/veltrin/.
    // nullopt means the header is absent, which is different from a header with an empty value.
    EXPECT_EQ(seen[0].header("X-Veltrin-Session"),
              is_veltrin(row) ? std::optional<std::string>("session-1") : std::nullopt);
    EXPECT_EQ(timeouts.last(), row.timeout);
  }

  // The table reaches every server operation of the bridge.
  const std::set<std::string> server_operations = {"health",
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
  // Equality works both ways: it fails for a listed operation without a row and for a row whose
  // operation is not listed.
  EXPECT_EQ(covered, server_operations);
}

// Values of the wrong kind come back as an answer with ok false, whereas a wrong number of
// arguments makes call throw. Digits in a string are accepted elsewhere ("24"), but "1e3" and "x"
// are not, and remove_ban refuses the number 42.
TEST(BridgeServerOps, BadArgumentsAnswerAFailureAndSendNothing) {
  FakeBotServer server;
  auto bridge = bridge_on(server);
  const std::vector<std::pair<std::string, Json>> cases = {
      {"signals", Json::array({nullptr, 10})},  // null does not take the default
      {"signals", Json::array({"x"})},
      {"signals", Json::array({"24", "1e3"})},
      {"veltrin_signals", Json::array({Json::object()})},
      {"logs", Json::array({nullptr})},
      {"remove_ban", Json::array({42})},
  };
  for (const auto& [operation, args] : cases) {
    const Json answer = bridge->call(operation, args);
    // Exactly ok and error: a call that fails here reports no duration.
    EXPECT_EQ(answer.size(), 2u) << answer.dump();
    EXPECT_EQ(answer["ok"], false) << operation << args.dump();
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
    EXPECT_FALSE(answer.contains("ms"));
  }
  // Checked once after all cases. It also shows that the save_config inside bridge_on sends
  // nothing.
  EXPECT_TRUE(server.requests().empty());
}

// The same 401 reply gives two texts. status names the code and the full address, while veltrin_me
// tells the user that the session is not valid and to sign in again.
TEST(BridgeServerOps, ServerFailuresReachThePageAsText) {
  FakeBotServer server;
  server.reply("GET", "/api/status", {401, R"({"error":"Unauthorized"})"});
  server.reply("GET", "/api/veltrin/me", {401, R"({"error":"Unauthorized"})"});
  // Valid JSON but not an object, so there is no "items" to take; tracking has to fail instead of
  // passing the list on.
  server.reply("GET", "/api/tracking", {200, "[1]"});
  auto bridge = bridge_on(server);

  EXPECT_EQ(
      bridge->call("status", Json::array()),
      (Json{{"ok", false},
            {"error", "HTTP error 401 Unauthorized for " + server.base_url() + "/api/status"}}));
  EXPECT_EQ(
      bridge->call("veltrin_me", Json::array()),
      (Json{{"ok", false}, {"error", "Сессия недействительна. Зайди в профиль и войди снова."}}));
  const Json not_object = bridge->call("tracking", Json::array());
  EXPECT_EQ(not_object["ok"], false);
  EXPECT_FALSE(not_object.contains("ms"));

  // A server that is gone: libcurl's text and the address.
  const loopback_socket::RefusingPort gone;
  const std::string gone_port = std::to_string(gone.port());
  // The port goes in as a string here, which save_config accepts as well as a number.
  bridge->call("save_config", Json::array({"127.0.0.1", gone_port, ""}));
  const Json refused = bridge->call("health_quick", Json::array());
  EXPECT_EQ(refused["ok"], false);
  // Looks for the address alone, so the test does not depend on how libcurl words a refused
  // connection.
  EXPECT_NE(refused["error"].get<std::string>().find("127.0.0.1:" + gone_port + "/api/health"),
            std::string::npos)
      << refused.dump();
}

// A call keeps the server and token it started with, and a save affects the calls that start after
// it.
TEST(BridgeServerOps, SavingSettingsLetsARunningCallFinishOnTheOldServer) {
  FakeBotServer old_server;
  FakeBotServer new_server;
  ReplyGate old_answer;
  old_server.reply("GET", "/api/status", {200, R"({"server":"old"})", old_answer});
  new_server.reply("GET", "/api/status", {200, R"({"server":"new"})"});
  auto bridge = bridge_on(old_server, "old-token");

  auto running =
      std::async(std::launch::async, [&] { return bridge->call("status", Json::array()); });
  // The old request must have arrived before the save. Otherwise the running call could start
  // after it and go to the new server.
  ASSERT_TRUE(old_server.wait_for_requests(1));
  const Json saved =
      bridge->call("save_config", Json::array({"127.0.0.1", new_server.port(), "new-token"}));
  EXPECT_EQ(saved, (Json{{"ok", true}}));
  const Json next = bridge->call("status", Json::array());
  // A zero wait just polls the future. The save and the next call have both finished by now, so
  // neither waited for the held one.
  EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the old call waits for its held answer";

  EXPECT_EQ(next["data"], (Json{{"server", "new"}}));
  // Has to come before get(), which would otherwise wait for a reply that is still held.
  old_answer.open();
  EXPECT_EQ(running.get()["data"], (Json{{"server", "old"}}));
  EXPECT_EQ(old_server.requests().at(0).header("X-Admin-Token"), "old-token");
  EXPECT_EQ(new_server.requests().at(0).header("X-Admin-Token"), "new-token");
}

TEST(BridgeServerOps, ASlowCallDoesNotDelayTwentyShortOnes) {
  FakeBotServer server;
  ReplyGate slow_answer;
  server.reply("POST", "/api/veltrin/analyze", {200, R"({"done":1})", slow_answer});
  auto bridge = bridge_on(server);
  auto slow = std::async(std::launch::async,
                         [&] { return bridge->call("veltrin_analyze", Json::array({"top"})); });
  // Makes sure the slow call is already in progress before the short ones start; without this they
  // could simply overtake it.
  ASSERT_TRUE(server.wait_for_requests(1));
  std::vector<std::future<Json>> quick;
  for (int i = 0; i < 20; ++i) {
    quick.push_back(
        std::async(std::launch::async, [&] { return bridge->call("ban_list", Json::array()); }));
  }
  // get() blocks until each short call is done. The slow one is still held on the next line, so
  // none of the twenty queued behind it.
  for (auto& call : quick) EXPECT_EQ(call.get()["ok"], true);
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  slow_answer.open();
  EXPECT_EQ(slow.get()["data"], (Json{{"done", 1}}));
}

}  // namespace
