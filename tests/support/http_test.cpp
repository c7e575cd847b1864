/*
 * Runs the HTTP client against fake servers on loopback and checks both ends: what the server
 * recorded and what the caller got back or caught. The tests go through headers and methods,
 * failure texts, body limits before and after decompression, time-outs, redirects and certificate
 * checks. Each test starts its own server, so scripts and recorded requests do not carry over.
 * Where timing matters, gates and request counts set the order of events instead of sleeps.
 */
#include "support/http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/fake_bot_server.h"
#include "support/loopback_socket.h"
#include "support/test_env.h"
#ifndef _WIN32
#include "support/http_test_cert.h"
#endif

using test_support::FakeBotServer;
using test_support::FakeReply;
using test_support::ReplyGate;

namespace {

http::Request get(const FakeBotServer& server, const std::string& path) {
  return http::Request::make("GET", server.base_url() + path);
}

// Gives the message of the one expected error. A request that succeeds yields a marker text that
// matches none of the expectations, and other exceptions pass through and fail the test.
std::string failure_of(const http::Client& client, const http::Request& request) {
  try {
    client.send(request);
  } catch (const http::BodyTooLargeError& e) {
    return e.what();
  }
  return "no BodyTooLargeError";
}

// A gzip stream that expands to `size` zero bytes (about a thousandth of that on the wire).
std::string gzip_of_zeros(std::uint64_t size) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own. The
  // run-length strategy suits input that is one long run of zeros.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_RLE) != Z_OK) throw std::bad_alloc();
  // The same zeroed mebibyte is fed again and again, so the input never takes more memory than
  // that.
  const std::vector<unsigned char> zeros(1 << 20, 0);
  std::vector<unsigned char> out(1 << 16);
  std::string gzip;
  std::uint64_t left = size;
  int flush = Z_NO_FLUSH;
  // For 1 GiB this runs 1024 times, and only the last round passes Z_FINISH. A size of 0 still
  // gets one round, which writes a complete, empty stream.
  while (flush != Z_FINISH) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = const_cast<unsigned char*>(zeros.data());
    stream.avail_in = static_cast<uInt>(piece);
    // A full output buffer means that deflate() may hold more, so it is called again until it
    // leaves some room.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      gzip.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return gzip;
}

// The process's peak resident memory in KiB since the last reset_peak_memory(). None on Windows:
// Wine keeps no peak (PeakWorkingSetSize stays where it started), so the bound is checked on
// Linux only.
std::optional<long> peak_memory_kib() {
#ifdef _WIN32
  return std::nullopt;
#else
  // VmHWM is the kernel's high-water mark of resident memory for this process.
  std::ifstream status("/proc/self/status");
  const std::string text((std::istreambuf_iterator<char>(status)), {});
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(VmHWM:\s+(\d+))"))) return -1;
  return std::stol(match[1]);
#endif
}

void reset_peak_memory() {
#ifndef _WIN32
  // Writing 5 sets the high-water mark back to the current resident size. Without it, a higher
  // peak from an earlier test would hide the growth measured here.
  std::ofstream("/proc/self/clear_refs") << "5";
#endif
}

TEST(HttpClient, SendsStandingAndOwnHeadersAndReadsTheAnswer) {
  FakeBotServer server;
  server.reply("GET", "/api/x", {200, R"({"a":1})", {}, "application/json", {{"X-Reply", "yes"}}});
  http::ClientOptions options;
  // The request below sets X-Over again, and its own value has to take the place of this standing
  // one.
  options.standing_headers = {{"X-Admin-Token", ""}, {"X-Standing", "kept"}, {"X-Over", "old"}};
  http::Client client(options);

  const auto response =
      client.send(get(server, "/api/x?q=1").header("X-Over", "new").header("X-Own", "v"));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.body, R"({"a":1})");
  // The lookup ignores letter case: the server sent X-Reply.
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
  // A POST without a body still has to announce a length of 0, but no content type, as there is no
  // content to describe.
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
  // An Expect header would ask for an interim answer, which the fake server never sends.
  EXPECT_FALSE(seen[3].header("Expect").has_value());
}

TEST(HttpClient, FailureTextsNameWhatWentWrong) {
  FakeBotServer server;
  server.reply("GET", "/missing", {404, "{}"});
  // No standard reason belongs to 599, yet it has to count as a failure like any other error
  // status.
  server.reply("GET", "/odd", {599, ""});
  http::Client client;

  // send() returns an error status as an ordinary response; it becomes an exception only when the
  // caller asks through raise_for_status().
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

  // A port bound but not listening refuses the connection.
  const loopback_socket::RefusingPort gone;
  const std::string gone_url = "http://127.0.0.1:" + std::to_string(gone.port()) + "/api/health";
  try {
    client.send(http::Request::make("GET", gone_url));
    FAIL() << "a refused connection must fail";
  } catch (const http::TransportError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(gone_url), std::string::npos) << text;
    EXPECT_NE(text.find("onnect"), std::string::npos) << text;  // libcurl's own words
  }

  try {
    // No request is made here: the address only tells the reader of the message where the text
    // came from.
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
  // Sent as it stands, the line break would end this header and begin another one. The client has
  // to throw before anything goes out, hence the check that the server recorded nothing.
  options.standing_headers = {{"X-Admin-Token", "a\r\nX-Evil: 1"}};
  http::Client client(options);
  EXPECT_THROW(client.send(get(server, "/x")), http::TransportError);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, StreamsTheBodyToASinkAndKeepsAFailedBody) {
  FakeBotServer server;
  // Large enough to reach the sink in more than one piece, which the chunk count below confirms.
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
  // The sink must stay untouched for a failed status, so that an error text does not end up in a
  // download; the body is kept in the response instead.
  failing.sink = [&](std::string_view chunk) { sunk.append(chunk); };
  const auto bad = client.send(failing);
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, R"({"error":"boom"})");
  EXPECT_TRUE(sunk.empty());

  auto aborting = get(server, "/big");
  // An exception from the sink has to stop the transfer and reach the caller with its type and
  // text unchanged.
  aborting.sink = [](std::string_view) { throw std::runtime_error("disk full"); };
  EXPECT_THROW(
      {
        try {
          client.send(aborting);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "disk full");
          // Rethrown so that EXPECT_THROW still sees the exception after its text was checked.
          throw;
        }
      },
      std::runtime_error);
}

TEST(HttpClient, BodiesStopAtTheirLimit) {
  FakeBotServer server;
  const std::string over_limit(http::MAX_BODY_BYTES + (1 << 20), 'x');  // 65 MiB
  server.reply("GET", "/huge", {200, over_limit, {}, "text/plain"});
  server.reply("GET", "/huge-error", {500, over_limit, {}, "text/plain"});
  server.reply("GET", "/small", {200, std::string(1000, 's'), {}, "text/plain"});
  http::Client client;

  // Held in memory: never past 64 MiB, the body of a failed status included, even when a sink
  // would take more of a successful body.
  const std::string expected = "the answer of " + server.base_url() +
                               "/huge is larger than 64 MiB; the transfer was stopped";
  EXPECT_EQ(failure_of(client, get(server, "/huge")), expected);
  auto failed_status = get(server, "/huge-error");
  failed_status.sink = [](std::string_view) {};
  // The 4 GiB allowed here would let the 65 MiB through; the status of 500 is what keeps the lower
  // limit in force.
  failed_status.max_body_bytes = 4ull << 30;
  EXPECT_NE(failure_of(client, failed_status).find("larger than 64 MiB"), std::string::npos);

  // A body of exactly the limit passes; a sink never sees a byte past it.
  auto exact = get(server, "/small");
  exact.max_body_bytes = 1000;
  EXPECT_EQ(client.send(exact).body.size(), 1000u);
  std::size_t streamed = 0;
  auto tight = get(server, "/small");
  tight.max_body_bytes = 999;
  tight.sink = [&](std::string_view chunk) { streamed += chunk.size(); };
  // One byte over the limit is enough to fail: 1000 bytes against 999. The message gives this
  // limit in bytes, not in MiB.
  EXPECT_NE(failure_of(client, tight).find("larger than 999 bytes"), std::string::npos);
  EXPECT_LE(streamed, 999u);
}

TEST(HttpClient, CompressedBodyIsCountedAfterDecodingAndStopsAtTheLimit) {
  FakeBotServer server;
  const std::uint64_t expanded = 1ull << 30;  // 1 GiB from about a megabyte on the wire
  server.reply("GET", "/bomb",
               {200, gzip_of_zeros(expanded), {}, "text/plain", {{"Content-Encoding", "gzip"}}});
  http::Client client;
#ifdef _WIN32
  // This path has no script and gets the default reply. The request is sent only for its recorded
  // headers, which show whether the client asks for compressed answers at all.
  client.send(get(server, "/probe"));
  if (!server.requests().back().header("Accept-Encoding")) {
    GTEST_SKIP() << "this WinHTTP neither asks for compressed answers nor decodes them (Wine's "
                    "refuses WINHTTP_OPTION_DECOMPRESSION); Windows 8.1 and later do both";
  }
#endif

  reset_peak_memory();
  const auto before = peak_memory_kib();
  EXPECT_NE(failure_of(client, get(server, "/bomb")).find("larger than 64 MiB"), std::string::npos);
  if (const auto after = peak_memory_kib(); before && after) {
    // The difference is in KiB, so dividing by 1024 gives MiB. A bound of 256 leaves room for the
    // 64 MiB held and for buffers, yet lies far below the 1024 MiB of the whole body. The server
    // runs in this process too, so its copies of the compressed body are part of the figure.
    EXPECT_LT((*after - *before) / 1024, 256)
        << "the transfer must stop near the limit, not expand the whole body";
  }

  std::uint64_t streamed = 0;
  auto to_sink = get(server, "/bomb");
  // The limit applies to decoded bytes: the compressed body, at about a megabyte, would fit into
  // 10 MiB easily.
  to_sink.max_body_bytes = 10 << 20;
  to_sink.sink = [&](std::string_view chunk) { streamed += chunk.size(); };
  EXPECT_NE(failure_of(client, to_sink).find("larger than 10 MiB"), std::string::npos);
  EXPECT_LE(streamed, 10u << 20);
  // The piece that would cross the limit may be withheld, so the sink can end up a little short of
  // 10 MiB. The floor of 9 MiB rules out a client that gives up early.
  EXPECT_GT(streamed, 9u << 20) << "the decoded body was delivered up to the limit";
}

TEST(HttpClient, TimeOutBoundsAStallNotTheWholeExchange) {
  FakeBotServer server;
  // Held until the server stops: only the time-out can end the request.
  server.reply("GET", "/stall", {200, "{}", ReplyGate()});
  ReplyGate later;
  server.reply("GET", "/later", {200, R"("late")", later});
  http::Client client;

  auto stalled = get(server, "/stall");
  stalled.timeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.send(stalled), http::TransportError);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The 100 ms of slack allow for timers that fire slightly early. There is no upper bound, so a
  // busy machine cannot fail this check.
  EXPECT_GE(waited, std::chrono::milliseconds(900)) << "gave up before its time-out";

  // An answer that comes after the request waited, within the time-out, is taken.
  auto answered = get(server, "/later");
  answered.timeout = std::chrono::seconds(60);
  // send() blocks until the gate opens, and this thread is the one that opens it, so the request
  // needs a thread of its own.
  auto sent = std::async(std::launch::async, [&] { return client.send(answered); });
  // The stalled request was the first on record, so a count of two means that this one has
  // arrived.
  ASSERT_TRUE(server.wait_for_requests(2));
  // A wait of zero seconds only asks for the state: with the gate still closed, the request cannot
  // have finished.
  EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  later.open();
  EXPECT_EQ(sent.get().body, R"("late")");
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  FakeBotServer server;
  server.reply("GET", "/old", {302, "", {}, "text/plain", {{"Location", "/new"}}});
  server.reply("GET", "/new", {200, R"("here")"});
  http::Client client;

  // Without following, the redirect itself is the answer and not an error.
  EXPECT_EQ(client.send(get(server, "/old")).status, 302);
  auto following = get(server, "/old");
  following.follow_redirects = true;
  const auto response = client.send(following);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"("here")");
  // The response names the address that finally answered, made absolute from the relative
  // Location.
  EXPECT_EQ(response.url, server.base_url() + "/new");
}

TEST(HttpClient, StandingHeadersNeverFollowARedirectToAnotherHost) {
  FakeBotServer server;
  // A second server on the same address but another port plays the foreign host.
  FakeBotServer elsewhere;
  server.reply("GET", "/old",
               {302, "", {}, "text/plain", {{"Location", elsewhere.base_url() + "/x"}}});
  http::ClientOptions options;
  options.standing_headers = {{"X-Admin-Token", "secret"}};
  const http::Client client(options);
  auto following = get(server, "/old");
  following.follow_redirects = true;
  // Where a redirect leads is known only after the first answer, so the client refuses the
  // combination of standing headers and following up front.
  EXPECT_THROW(client.send(following), http::TransportError);
  EXPECT_TRUE(server.requests().empty()) << "refused before anything is sent";
  EXPECT_EQ(client.send(get(server, "/old")).status, 302) << "not following is fine";
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The fake server serves HTTPS through OpenSSL, in the Linux build only; WinHTTP's certificate
// checks have their own tests against the loopback sites of scripts/test-windows.
#ifndef _WIN32
TEST(HttpClient, VerifiesCertificatesAgainstAnExtraAuthority) {
  // One certificate plays both parts: the server presents it, and the trusting client below loads
  // it as its authority.
  const auto cert = test_support::make_test_certificate(test_env::make_dir("tls"));
  FakeBotServer server(FakeBotServer::Tls{cert.cert_file, cert.key_file});
  server.reply("GET", "/secure", {200, "[1]"});

  http::Client untrusting;
  EXPECT_THROW(untrusting.send(get(server, "/secure")), http::TransportError);

  http::ClientOptions trust_test_ca;
  trust_test_ca.ca_file = cert.cert_file.string();
  http::Client trusting(trust_test_ca);
  EXPECT_EQ(trusting.send(get(server, "/secure")).body, "[1]");

  // The client that has just refused this server accepts it now, which shows that the switch
  // belongs to the single request.
  auto unchecked = get(server, "/secure");
  unchecked.verify_tls = false;
  EXPECT_EQ(untrusting.send(unchecked).status, 200);
}
#endif

}  // namespace
