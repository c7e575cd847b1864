#include "support/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fake_bot_server.h"
#include "support/http_test_cert.h"
#include "support/test_env.h"

using test_support::FakeBotServer;
using test_support::FakeReply;

namespace {

http::Request get(const FakeBotServer& server, const std::string& path) {
  return http::Request::make("GET", server.base_url() + path);
}

TEST(HttpClient, SendsStandingAndOwnHeadersAndReadsTheAnswer) {
  FakeBotServer server;
  server.reply("GET", "/api/x", {200, R"({"a":1})", {}, "application/json", {{"X-Reply", "yes"}}});
  http::ClientOptions options;
  options.standing_headers = {{"X-Admin-Token", ""}, {"X-Standing", "kept"}, {"X-Over", "old"}};
  http::Client client(options);

  const auto response =
      client.send(get(server, "/api/x?q=1").header("X-Over", "new").header("X-Own", "v"));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.body, R"({"a":1})");
  EXPECT_EQ(response.header("x-reply"), "yes");
  EXPECT_EQ(response.url, server.base_url() + "/api/x?q=1");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/api/x?q=1");
  EXPECT_EQ(seen.header("X-Admin-Token"), "");  // sent, though empty
  EXPECT_EQ(seen.header("X-Standing"), "kept");
  EXPECT_EQ(seen.header("X-Over"), "new");
  EXPECT_EQ(seen.header("X-Own"), "v");
}

TEST(HttpClient, SendsEachMethodWithItsBody) {
  FakeBotServer server;
  http::Client client;
  const std::string base = server.base_url();

  client.send(http::Request::make("POST", base + "/p").json(Json{{"k", "ж"}}));
  client.send(http::Request::make("POST", base + "/empty"));
  client.send(http::Request::make("PUT", base + "/u").json(Json::object()));
  client.send(http::Request::make("DELETE", base + "/d"));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].json(), (Json{{"k", "ж"}}));
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("Content-Length"), "0");
  EXPECT_EQ(seen[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].body, "{}");
  EXPECT_EQ(seen[3].method, "DELETE");
  EXPECT_EQ(seen[3].body, "");
  EXPECT_FALSE(seen[3].header("Expect").has_value());
}

TEST(HttpClient, FailureTextsNameWhatWentWrong) {
  FakeBotServer server;
  server.reply("GET", "/missing", {404, "{}"});
  server.reply("GET", "/odd", {599, ""});
  http::Client client;

  const auto missing = client.send(get(server, "/missing"));
  try {
    missing.raise_for_status();
    FAIL() << "a 404 must fail";
  } catch (const http::StatusError& e) {
    EXPECT_EQ(std::string(e.what()),
              "HTTP error 404 Not Found for " + server.base_url() + "/missing");
    EXPECT_EQ(e.status(), 404);
  }
  const auto odd = client.send(get(server, "/odd"));
  EXPECT_THROW(odd.raise_for_status(), http::StatusError);

  // Nothing listens on the port of a server that has gone.
  std::string gone_url;
  {
    FakeBotServer gone;
    gone_url = gone.base_url() + "/api/health";
  }
  try {
    client.send(http::Request::make("GET", gone_url));
    FAIL() << "a refused connection must fail";
  } catch (const http::TransportError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(gone_url), std::string::npos) << text;
    EXPECT_NE(text.find("onnect"), std::string::npos) << text;  // libcurl's own words
  }

  try {
    http::parse_json("<html>", "http://h/x");
    FAIL() << "HTML is not JSON";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("http://h/x"), std::string::npos) << text;
    EXPECT_NE(text.find("parse error"), std::string::npos) << text;
  }
}

TEST(HttpClient, RefusesHeaderValuesThatWouldInjectLines) {
  FakeBotServer server;
  http::ClientOptions options;
  options.standing_headers = {{"X-Admin-Token", "a\r\nX-Evil: 1"}};
  http::Client client(options);
  EXPECT_THROW(client.send(get(server, "/x")), http::TransportError);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, StreamsTheBodyToASinkAndKeepsAFailedBody) {
  FakeBotServer server;
  const std::string big(300000, 'z');
  server.reply("GET", "/big", {200, big, {}, "application/octet-stream"});
  server.reply("GET", "/bad", {500, R"({"error":"boom"})"});
  http::Client client;

  std::string streamed;
  int chunks = 0;
  auto request = get(server, "/big");
  request.sink = [&](std::string_view chunk) {
    streamed.append(chunk);
    ++chunks;
  };
  const auto ok = client.send(request);
  EXPECT_EQ(streamed, big);
  EXPECT_GT(chunks, 1);
  EXPECT_TRUE(ok.body.empty());

  std::string sunk;
  auto failing = get(server, "/bad");
  failing.sink = [&](std::string_view chunk) { sunk.append(chunk); };
  const auto bad = client.send(failing);
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, R"({"error":"boom"})");
  EXPECT_TRUE(sunk.empty());

  auto aborting = get(server, "/big");
  aborting.sink = [](std::string_view) { throw std::runtime_error("disk full"); };
  EXPECT_THROW(
      {
        try {
          client.send(aborting);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "disk full");
          throw;
        }
      },
      std::runtime_error);
}

TEST(HttpClient, TimeOutBoundsAStallNotTheWholeExchange) {
  FakeBotServer server;
  server.reply("GET", "/stall", {200, "{}", std::chrono::seconds(6)});
  server.reply("GET", "/slowish", {200, "{}", std::chrono::milliseconds(300)});
  http::Client client;

  auto stalled = get(server, "/stall");
  stalled.timeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.send(stalled), http::TransportError);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));  // gave up well before the server answered

  auto answered = get(server, "/slowish");
  answered.timeout = std::chrono::seconds(1);
  EXPECT_EQ(client.send(answered).status, 200);
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  FakeBotServer server;
  server.reply("GET", "/old", {302, "", {}, "text/plain", {{"Location", "/new"}}});
  server.reply("GET", "/new", {200, R"("here")"});
  http::Client client;

  EXPECT_EQ(client.send(get(server, "/old")).status, 302);
  auto following = get(server, "/old");
  following.follow_redirects = true;
  const auto response = client.send(following);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"("here")");
  EXPECT_EQ(response.url, server.base_url() + "/new");
}

TEST(HttpClient, VerifiesCertificatesAgainstAnExtraAuthority) {
  const auto cert = test_support::make_test_certificate(test_env::make_dir("tls"));
  FakeBotServer server(FakeBotServer::Tls{cert.cert_file, cert.key_file});
  server.reply("GET", "/secure", {200, "[1]"});

  http::Client untrusting;
  EXPECT_THROW(untrusting.send(get(server, "/secure")), http::TransportError);

  http::ClientOptions trust_test_ca;
  trust_test_ca.ca_file = cert.cert_file.string();
  http::Client trusting(trust_test_ca);
  EXPECT_EQ(trusting.send(get(server, "/secure")).body, "[1]");

  auto unchecked = get(server, "/secure");
  unchecked.verify_tls = false;
  EXPECT_EQ(untrusting.send(unchecked).status, 200);
}

}  // namespace
