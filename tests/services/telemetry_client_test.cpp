/*
 * Checks how the telemetry client classifies a user, builds its JSON payload and posts it in the
 * background. The classifier and the payload builder run against tables of cases; the sending
 * tests point the shared endpoint at a fake server, a refusing port or a blank address. A post can
 * outlive the call that started it, so those tests wait on promises, on the started and finished
 * counters or on a captured log line, not on the return of the send call.
 */
#include "services/telemetry_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/fake_bot_server.h"
#include "support/http.h"
#include "support/logging.h"
#include "support/loopback_socket.h"
#include "support/test_env.h"
#include "support/wait_for.h"

using telemetry_client::TelemetryOptions;

namespace {

// Points telemetry at a local endpoint for one test.
class EndpointOverride {
 public:
  // The secret travels inside the payload, so a test picks a recognisable one and can then search
  // the log for it.
  EndpointOverride(const std::string& url, const std::string& secret) {
    telemetry_client::detail::set_endpoint(url, secret);
  }
  // Restoring in the destructor also covers a failed ASSERT, which returns from the test body
  // early.
  ~EndpointOverride() { telemetry_client::detail::reset_endpoint(); }
};

// Sets the device id alone; the other options keep their defaults, which the payload test shows as
// an empty user type and the built-in version.
TelemetryOptions device(const std::string& id) {
  TelemetryOptions options;
  options.device_id = id;
  return options;
}

// Waits until a captured line contains `fragment`.
bool wait_for_line(const logging::Capture& capture, const std::string& fragment) {
  // Polls, because the line is written only once the background post has failed, some time after
  // send_telemetry has returned.
  return test_wait::wait_for([&] { return capture.contains(fragment); });
}

}  // namespace

// The first match wins: is_admin, then one of the access flags, then is_guest, then telegram_id,
// and otherwise "guest". So has_paid_access together with is_guest gives "community", while
// is_guest with telegram_id 42 gives "guest".
TEST(TelemetryClient, UserTypeFromVeltrinUser) {
  // Flags count by truthiness, not by type: 1, "yes" and even "false" are set, while 0, an empty
  // text, null and false are not. A user that is no object, such as null or an array, is a guest.
  const std::pair<Json, const char*> cases[] = {
      {nullptr, "guest"},
      {Json::object(), "guest"},
      {Json::array({1}), "guest"},
      {{{"is_admin", true}, {"is_guest", true}}, "admin"},
      {{{"is_admin", true}, {"has_access", true}}, "admin"},
      {{{"has_volume_access", true}}, "community"},
      {{{"has_paid_access", 1}, {"is_guest", true}}, "community"},
      {{{"has_access", "yes"}, {"telegram_id", 5}}, "community"},
      {{{"is_guest", true}, {"telegram_id", 42}}, "guest"},
      {{{"telegram_id", 42}}, "telegram"},
      {{{"telegram_id", 0}}, "guest"},
      {{{"is_admin", false}, {"has_access", ""}, {"is_guest", nullptr}}, "guest"},
      {{{"is_admin", "false"}}, "admin"},  // a text holding false is still set
  };
  for (const auto& [user, expected] : cases) {
    EXPECT_EQ(telemetry_client::_user_type_from_veltrin(user), expected) << user.dump();
  }
}

// Texts are trimmed, a blank event becomes "event", a blank version becomes the built-in one, and
// a telegram id of 0 or null becomes an empty text. No key is ever left out.
TEST(TelemetryClient, PayloadHasEveryKeyInOrderAsText) {
  // The event is Json rather than a string so that a null event can be a case too.
  struct Case {
    Json event;
    TelemetryOptions options;
    Json expected;
  };
  // Options are given by position: device id, app version, user type, telegram id. The first case
  // trims "  dev1 " to "dev1" and uses an id too big for 32 bits, which must come out digit for
  // digit.
  const Case cases[] = {
      {"login",
       {"  dev1 ", "", " admin ", Json(123456789012)},
       {{"secret", "s"},
        {"event", "login"},
        {"device_id", "dev1"},
        {"app_version", "2.9.22"},
        {"user_type", "admin"},
        {"telegram_id", "123456789012"}}},
      {nullptr,
       {},
       {{"secret", "s"},
        {"event", "event"},
        {"device_id", ""},
        {"app_version", "2.9.22"},
        {"user_type", ""},
        {"telegram_id", ""}}},
      {"  \t",
       {"", " 3.0.1 ", "guest", Json(0)},
       {{"secret", "s"},
        {"event", "event"},
        {"device_id", ""},
        {"app_version", "3.0.1"},
        {"user_type", "guest"},
        {"telegram_id", ""}}},
      {" open ",
       {"d", "", "telegram", Json(" 77 ")},
       {{"secret", "s"},
        {"event", "open"},
        {"device_id", "d"},
        {"app_version", "2.9.22"},
        {"user_type", "telegram"},
        {"telegram_id", "77"}}},
      {"x",
       {"d", "", "", Json(nullptr)},
       {{"secret", "s"},
        {"event", "x"},
        {"device_id", "d"},
        {"app_version", "2.9.22"},
        {"user_type", ""},
        {"telegram_id", ""}}},
  };
  for (const auto& c : cases) {
    // dump() compares key order too.
    EXPECT_EQ(telemetry_client::detail::build_payload(c.event, c.options, "s").dump(),
              c.expected.dump());
  }
}

TEST(TelemetryClient, PostsThePayloadOnItsOwnThreadWithoutMakingTheCallerWait) {
  test_support::FakeBotServer endpoint;
  std::promise<void> release;
  // A shared_future can be copied, so the handler holds its own by value.
  std::shared_future<void> released = release.get_future().share();
  // A promise takes one value only, so the handler may run just once; a second request would make
  // set_value throw.
  std::promise<bool> was_released;
  endpoint.reply("POST", "/exec", [&, released](const test_support::RecordedRequest&) {
    // Holds the answer until the test has got control back from send_telemetry.
    was_released.set_value(released.wait_for(std::chrono::seconds(10)) ==
                           std::future_status::ready);
    return test_support::FakeReply{500, "oops"};
  });
  // The counter also includes posts of earlier tests in this process, so only its growth from here
  // on means anything.
  const auto finished_before = telemetry_client::detail::posts_finished();
  std::vector<std::chrono::milliseconds> timeouts;
  http::detail::observe_requests([&](const http::Request& request, const http::Headers&) {
    timeouts.push_back(request.timeout);
  });
  logging::Capture capture;
  // Declared after the server, so it is destroyed first: the endpoint is reset before the server
  // goes away.
  EndpointOverride target(endpoint.base_url() + "/exec", "top-secret");

  // has_access outranks telegram_id, hence "community" below; the name is not sent on.
  telemetry_client::send_telemetry_from_veltrin(
      "login", "abcd", {{"has_access", true}, {"telegram_id", 987654321}, {"name", "n"}});
  release.set_value();

  ASSERT_TRUE(endpoint.wait_for_requests(1));
  EXPECT_TRUE(was_released.get_future().get()) << "send_telemetry waited for the post";
  const auto request = endpoint.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/exec");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.json().dump(), Json({{"secret", "top-secret"},
                                         {"event", "login"},
                                         {"device_id", "abcd"},
                                         {"app_version", "2.9.22"},
                                         {"user_type", "community"},
                                         {"telegram_id", "987654321"}})
                                       .dump());
  // The observer writes to a local vector, so it is taken off before that vector is read and goes
  // out of scope.
  http::detail::observe_requests(nullptr);
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0], std::chrono::seconds(8));
  // A 500 answer is not a failure: once the post has ended nothing is logged, and the secret
  // never is.
  ASSERT_TRUE(test_wait::wait_for(
      [&] { return telemetry_client::detail::posts_finished() > finished_before; }));
  EXPECT_FALSE(capture.contains("telemetry")) << capture.dump();
  EXPECT_FALSE(capture.contains("top-secret")) << capture.dump();
}

TEST(TelemetryClient, FailedPostLeavesOneDebugLine) {
  // A port bound and never listening: the connection is refused.
  const loopback_socket::RefusingPort closed;
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/exec";
  logging::Capture capture;
  EndpointOverride target(closed_url, "top-secret");
  // The spaces around the event are deliberate: the log line keeps them, which is why the expected
  // text has two spaces after "telemetry".
  telemetry_client::send_telemetry(" page_open ", device("d"));
  ASSERT_TRUE(wait_for_line(capture, "telemetry  page_open : ")) << capture.dump();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u) << capture.dump();
  EXPECT_EQ(lines[0].logger, "telemetry_client");
  EXPECT_EQ(lines[0].level, spdlog::level::debug);
  // Something must follow the prefix, so the line also carries a reason for the failure.
  EXPECT_GT(lines[0].text.size(), std::string("telemetry  page_open : ").size());
  EXPECT_FALSE(capture.contains("top-secret"));
}

TEST(TelemetryClient, BlankEndpointStartsNothing) {
  logging::Capture capture;
  for (const char* blank : {"", "  \t "}) {
    // Lives for one round of the loop, so each blank address is set and reset on its own.
    EndpointOverride target(blank, "s");
    const auto before = telemetry_client::detail::posts_started();
    telemetry_client::send_telemetry("login", device("d"));
    telemetry_client::send_telemetry_from_veltrin("open", "d", {{"is_admin", true}});
    EXPECT_EQ(telemetry_client::detail::posts_started(), before);
  }
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();
}
