/*
 * Exercises the small HTTP server that receives the browser's callback at the end of a sign-in,
 * over real sockets on the loopback address. A worker thread waits for the callback while the test
 * thread sends raw requests to the port, and the worker's future gives the link and error or the
 * exception. One accepted callback ends a wait, whereas a refused request must leave it running,
 * so tests look at the future without blocking after each refusal and finish with an accepted
 * callback. Further tests cover slow and idle clients, the release of the port, and system limits.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <fstream>
#include <future>
#include <memory>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "bridge/auth_test_support.h"
#include "bridge/panel_auth_server.h"
#include "support/wait_for.h"
#ifdef _WIN32
#include "support/utf16.h"
#endif

using panel_auth_server::CallbackResult;
using panel_auth_server::CallbackServer;
using panel_auth_server::wait_for_site_callback;

namespace {

// Must equal the server's page byte for byte. The string's size is also the expected
// Content-Length, which counts bytes: each Cyrillic letter takes two in UTF-8.
const std::string kPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>KORVAN Tavro Veltrin</title></head>"
    "<body style='font-family:sans-serif;background:#0a0a0a;color:#eee;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0'>"
    "<div style='text-align:center;max-width:420px;padding:24px'><h2>Вход выполнен</h2>"
    "<p>Можно закрыть вкладку и вернуться в программу Tavro Veltrin.</p></div></body></html>";

// A callback server waiting on a port the system chose (or on `port`), listening once made.
struct Waiting {
  int port = 0;
  // Comes from std::async, so destroying it blocks until the wait has ended. A test that leaves
  // early is held up for as long as the server's time-out allows.
  std::future<CallbackResult> result;
};

// Starts the wait on a worker and returns once the server reports its port through the callback.
// That report also means that clients can connect from then on.
Waiting start_waiting(double timeout_seconds = 20, int port = 0) {
  // A promise cannot be copied, while both lambdas copy what they capture, so it is held through a
  // shared pointer.
  auto bound = std::make_shared<std::promise<int>>();
  std::future<int> bound_port = bound->get_future();
  Waiting waiting;
  // The async policy is needed: a deferred task would start only at result.get(), and the wait for
  // the port below would never end.
  waiting.result = std::async(std::launch::async, [=] {
    return wait_for_site_callback(port, timeout_seconds,
                                  [bound](int chosen) { bound->set_value(chosen); });
  });
  waiting.port = bound_port.get();  // throws when the server could not listen
  return waiting;
}

// The header names are looked up in lower case, and at() throws when one is absent, which fails
// the test.
void expect_callback_page(const auth_test::RawAnswer& answer) {
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer.headers.at("content-length"), std::to_string(kPage.size()));
  EXPECT_EQ(answer.body, kPage);
  EXPECT_FALSE(answer.server_closed_first) << "the server must let the browser close first";
}

#ifndef _WIN32
// Names of this process's threads.
std::vector<std::string> thread_names() {
  // Linux lists each thread of the process as a folder under /proc/self/task, with its name in
  // comm. A thread that ends between the listing and the read adds an empty name, which matches
  // nothing sought here.
  std::vector<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(tasks);
  return names;
}

// Compares the whole name. Linux keeps at most 15 characters of a thread name, and
// "veltrin-auth-cb" has exactly 15, so a longer name would not be found this way.
bool has_thread(const std::string& name) {
  for (const auto& n : thread_names()) {
    if (n == name) return true;
  }
  return false;
}

// The port goes in network byte order, hence htons. Port 0 lets the system choose one at bind.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  return address;
}
#endif

}  // namespace

// The target is sent as it stands; link and error are the values expected after decoding.
struct QueryCase {
  const char* name;
  std::string target;
  std::string link;
  std::string error;
};

TEST(AuthCallbackServer, ReadsLinkAndErrorFromTheQueryAndAnswersThePage) {
  // The query is split into pairs before it is decoded, so the encoded %26 in the second case
  // stays inside the link as "&" instead of starting a new pair. Empty values are dropped before
  // the first one is chosen: link=&link=second gives "second", while link=first&link=second gives
  // "first". Only the first "?" separates the path from the query, so a?b?c arrives whole. Blanks
  // are kept, even around the error text.
  const QueryCase cases[] = {
      {"plain link", "/callback?link=abc123", "abc123", ""},
      {"percent-encoded link", "/callback?link=https%3A%2F%2Fsite.example%2Fl%3Fk%3D1%26t%3D2",
       "https://site.example/l?k=1&t=2", ""},
      {"plus is a blank", "/callback?link=a+b", "a b", ""},
      {"only an error, untrimmed here", "/callback?error=+%D0%9E%D1%82%D0%BC%D0%B5%D0%BD%D0%B0+",
       "", " Отмена "},
      {"neither key", "/callback", "", ""},
      {"empty query", "/callback?", "", ""},
      {"link of blanks", "/callback?link=%20%20", "  ", ""},
      {"two links, first wins", "/callback?link=first&link=second", "first", ""},
      {"empty values are dropped", "/callback?link=&error=&link=second&error=e", "second", "e"},
      {"both keys", "/callback?error=x&link=y&other=z", "y", "x"},
      {"unencoded link with its own query",
       "/callback?link=https://site.example/ru/veltrin/login?token=abc",
       "https://site.example/ru/veltrin/login?token=abc", ""},
      {"split at the first of three", "/callback?link=a?b?c", "a?b?c", ""},
      {"a link of 60 KiB", "/callback?link=" + std::string(60 * 1024, 'k'),
       std::string(60 * 1024, 'k'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own server, because an accepted callback ends the wait.
    auto waiting = start_waiting();
    expect_callback_page(auth_test::raw_request(waiting.port, "GET", c.target));
    const CallbackResult result = waiting.result.get();
    EXPECT_EQ(result.link, c.link);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(AuthCallbackServer, OtherPathsAndMethodsGetAnErrorAndTheWaitGoesOn) {
  auto [port, waiting] = start_waiting();
  // The path is compared as sent and in full: %63 is an encoded "c", yet /%63allback is refused,
  // as are a trailing slash and a longer name. A right path with POST or HEAD is refused as well.
  const std::pair<std::string, std::string> refused[] = {
      {"GET", "/favicon.ico"},      {"GET", "/callback/?link=x"}, {"GET", "/%63allback?link=x"},
      {"GET", "/?link=x"},          {"GET", "/callbackx?link=x"}, {"POST", "/callback?link=x"},
      {"HEAD", "/callback?link=x"},
  };
  for (const auto& [method, target] : refused) {
    SCOPED_TRACE(method + " " + target);
    const auto answer = auth_test::raw_request(port, method, target);
    EXPECT_GE(answer.status, 400);
    EXPECT_NE(answer.body, kPage);
    // A zero wait only looks at the future: timeout means the worker is still waiting, while ready
    // would mean that a refused request had ended the sign-in.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the wait must go on";
  }
  EXPECT_EQ(auth_test::raw_request(port, "GET", "/favicon.ico").status, 404);
  // A second "?" belongs to the query, so the path is still /favicon.ico and the answer stays 404.
  EXPECT_EQ(auth_test::raw_request(port, "GET", "/favicon.ico?a?b").status, 404);
  const auto post = auth_test::raw_request(port, "POST", "/callback?link=x");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers.at("allow"), "GET");

  // Beyond the limits: a clean refusal, and the wait still goes on.
  const std::string too_long = "/callback?link=" + std::string(200 * 1024, 'x');
  // This request line is over 204800 bytes long and gets 414, whereas the link of 61440 bytes in
  // the query test is accepted. Any limit on the line has to lie between the two.
  EXPECT_EQ(auth_test::raw_request(port, "GET", too_long).status, 414);
  const std::string huge_header = "X-Filler: " + std::string(100 * 1024, 'h') + "\r\n";
  // The request line is short here, so the header of over 102400 bytes alone causes the refusal,
  // with 431 instead of 414.
  EXPECT_EQ(auth_test::raw_request(port, "GET", "/callback?link=x", huge_header).status, 431);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  expect_callback_page(auth_test::raw_request(port, "GET", "/callback?link=after"));
  EXPECT_EQ(waiting.get().link, "after");
}

TEST(AuthCallbackServer, TimeOutFailsWithItsTextAndFreesThePort) {
  auto [port, waiting] = start_waiting(0.3);
  try {
    // The exception is thrown on the worker, and get() throws it again here.
    waiting.get();
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Время ожидания входа истекло");
  }
  EXPECT_TRUE(auth_test::connection_refused(port)) << "the listening socket is closed";
  // A plain bind, without address reuse, succeeds: nothing holds the port any more.
  const loopback_socket::Socket again = loopback_socket::listen_on(port);
  EXPECT_NE(again, loopback_socket::kNone) << loopback_socket::last_error_text();
  if (again != loopback_socket::kNone) loopback_socket::close(again);
}

TEST(AuthCallbackServer, AfterACallbackThePortClosesAndCanServeTheNextSignIn) {
  int port = 0;  // the first sign-in takes a free port, the second the same one again
  for (const char* link : {"one", "two"}) {
    auto waiting = start_waiting(20, port);
    port = waiting.port;
    expect_callback_page(
        auth_test::raw_request(port, "GET", std::string("/callback?link=") + link));
    EXPECT_EQ(waiting.result.get().link, link);
    EXPECT_TRUE(auth_test::connection_refused(port)) << "closed before returning";
    // The client closed first: a TIME_WAIT entry on the server's side would keep an exclusively
    // bound port (Windows) from being bound again for minutes.
    EXPECT_FALSE(auth_test::closed_first_on(port)) << "the server closed first";
  }
}

TEST(AuthCallbackServer, ABareLineFeedEndsLinesToo) {
  // The first head uses bare line feeds throughout. The second mixes both endings, even around the
  // blank line, so each line's ending has to be judged by itself.
  for (const std::string head : {"GET /callback?link=lf HTTP/1.1\nHost: 127.0.0.1\n\n",
                                 "GET /callback?link=lf HTTP/1.1\r\nHost: 127.0.0.1\n\r\n"}) {
    auto waiting = start_waiting();
    expect_callback_page(auth_test::raw_exchange(waiting.port, head));
    EXPECT_EQ(waiting.result.get().link, "lf");
  }
}

// Requests a browser marks as something else than the user's own navigation (an image, a
// script, a frame that another page points here), and callbacks with another sign-in's state.
TEST(AuthCallbackServer, RefusesForgedCallbacksAndTakesTheRealOne) {
  // The constructor already binds the port, so port() can be read before the wait starts. The
  // second argument is the state that a callback has to carry.
  CallbackServer server(0, "s3cr3t");
  const int port = server.port();
  // The task uses the server by reference. The future is declared after the server and so
  // destroyed before it, and its destructor waits for the task, which keeps the server alive long
  // enough.
  auto waiting = std::async(std::launch::async, [&] { return server.wait(20); });
  // The header cases cover a wrong destination, a wrong mode, each of them alone, and a header
  // name in lower case. A repeated state is refused although its second value matches. The last
  // entry carries the right state and is refused for its header alone, so neither check replaces
  // the other.
  const std::pair<const char*, std::string> refused[] = {
      {"/callback?link=evil", "Sec-Fetch-Dest: image\r\nSec-Fetch-Mode: no-cors\r\n"},
      {"/callback?link=evil", "Sec-Fetch-Dest: document\r\nSec-Fetch-Mode: no-cors\r\n"},
      {"/callback?link=evil", "Sec-Fetch-Dest: iframe\r\nSec-Fetch-Mode: navigate\r\n"},
      {"/callback?link=evil", "sec-fetch-dest: script\r\n"},
      {"/callback?error=evil", "Sec-Fetch-Mode: cors\r\n"},
      {"/callback?link=evil&state=other", ""},
      {"/callback?link=evil&state=x&state=s3cr3t", ""},
      {"/callback?link=evil&state=s3cr3t", "Sec-Fetch-Dest: empty\r\n"},
  };
  for (const auto& [target, headers] : refused) {
    SCOPED_TRACE(target + (" " + headers));
    EXPECT_EQ(auth_test::raw_request(port, "GET", target, headers).status, 403);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the wait must go on";
  }
  // The accepted request shows what must not matter: the capital letter in Document, state
  // standing before link, and a cross-site origin, which is normal when the sign-in site sends the
  // browser here.
  expect_callback_page(auth_test::raw_request(
      port, "GET", "/callback?state=s3cr3t&link=mine",
      "Sec-Fetch-Dest: Document\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Site: cross-site\r\n"));
  EXPECT_EQ(waiting.get().link, "mine");
}

// Any web page can send the browser to the callback, and any local program can connect: while a
// sign-in waits, only its own state signs the panel in. A browser without the headers still can.
TEST(AuthCallbackServer, ACallbackWithoutTheStateIsRefusedAndTheWaitGoesOn) {
  CallbackServer server(0, "s3cr3t");
  auto waiting = std::async(std::launch::async, [&] { return server.wait(20); });
  // The state is compared with regard to case, so S3CR3T fails, and an empty one counts as wrong.
  // A bare /callback, which gets the page in the query test above, is refused here too.
  for (const char* target : {"/callback?link=evil", "/callback?error=evil", "/callback",
                             "/callback?link=evil&state=", "/callback?state=S3CR3T&link=evil"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(auth_test::raw_request(server.port(), "GET", target,
                                     "Sec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\n")
                  .status,
              403);
    // Sent again without the browser's headers, to show that their absence does not excuse a
    // missing state.
    EXPECT_EQ(auth_test::raw_request(server.port(), "GET", target).status, 403);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the wait must go on";
  }
  expect_callback_page(
      auth_test::raw_request(server.port(), "GET", "/callback?link=mine&state=s3cr3t"));
  EXPECT_EQ(waiting.get().link, "mine");
}

// A client that sends a byte now and then must not hold the callback back, nor the port after.
TEST(AuthCallbackServer, ServesTheCallbackWhileAnotherClientTrickles) {
  panel_auth_server::Limits patient;
  // An hour is far longer than the test, so the deadline cannot be what frees the server from the
  // slow client.
  patient.request_deadline = std::chrono::hours(1);
  CallbackServer server(0, "", patient);
  const int port = server.port();
  auto waiting = std::async(std::launch::async, [&] { return server.wait(60); });
  const loopback_socket::Socket trickler = loopback_socket::connect_to(port);
  ASSERT_NE(trickler, loopback_socket::kNone);
  // The header line is left open and no blank line follows, so this request never becomes
  // complete, however many bytes are added.
  const std::string slow = "GET /callback?link=slow HTTP/1.1\r\nX-Slow: ";
  loopback_socket::send_some(trickler, slow.data(), slow.size());

  auto callback = std::async(
      std::launch::async, [&] { return auth_test::raw_request(port, "GET", "/callback?link=a"); });
  // The slow client keeps sending during the whole wait, so the callback has to be served while
  // the other connection is still active.
  EXPECT_TRUE(test_wait::wait_for([&] {
    loopback_socket::send_some(trickler, "x", 1);  // one byte per look
    return callback.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  expect_callback_page(callback.get());
  EXPECT_EQ(waiting.get().link, "a");
  EXPECT_TRUE(auth_test::connection_refused(port)) << "the port is free while the trickle goes on";
  char byte;
  // Zero means an orderly close and a negative result a reset; either shows that the server let go
  // of the connection.
  EXPECT_LE(loopback_socket::receive_some(trickler, &byte, 1), 0) << "its connection is ended";
  loopback_socket::close(trickler);
}

// The deadline covers the request line and the headers together: bytes that keep coming do not
// extend it.
TEST(AuthCallbackServer, AWholeRequestDeadlineEndsATrickle) {
  panel_auth_server::Limits brief;
  brief.request_deadline = std::chrono::milliseconds(200);
  CallbackServer server(0, "", brief);
  const int port = server.port();
  auto waiting = std::async(std::launch::async, [&] { return server.wait(60); });
  const loopback_socket::Socket trickler = loopback_socket::connect_to(port);
  ASSERT_NE(trickler, loopback_socket::kNone);
  const std::string slow = "GET /callback?link=slow HTTP/1.1\r\nX-Slow: ";
  loopback_socket::send_some(trickler, slow.data(), slow.size());
  std::string answer;
  // Each look sends one byte and then reads without waiting. A failed send or a read of zero or
  // less means that the server ended the connection. Bytes that do arrive are collected and the
  // loop goes on, so an answer sent before the close would show up in the check below.
  EXPECT_TRUE(test_wait::wait_for([&] {
    if (loopback_socket::send_some(trickler, "x", 1) <= 0) return true;
    if (!loopback_socket::wait_readable(trickler, std::chrono::milliseconds(0))) return false;
    char buffer[256];
    const long n = loopback_socket::receive_some(trickler, buffer, sizeof(buffer));
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
    return n <= 0;
  })) << "the trickle was never cut";
  EXPECT_EQ(answer, "") << "ended without an answer";
  loopback_socket::close(trickler);
  // Cutting off one client must leave the wait itself running, so a proper callback still succeeds
  // afterwards.
  expect_callback_page(auth_test::raw_request(port, "GET", "/callback?link=after"));
  EXPECT_EQ(waiting.get().link, "after");
}

// Idle connections that fill the server never hold the callback back until their deadline, nor
// fill the system's queue (whose overflow makes a browser retry only seconds, then a minute,
// later): past the limit the oldest is ended and the newcomer served.
TEST(AuthCallbackServer, IdleConnectionsBeyondTheLimitMakeRoomForTheCallback) {
  panel_auth_server::Limits small;
  small.max_connections = 2;
  // With a deadline of an hour, only the limit on connections can remove the idle ones.
  small.request_deadline = std::chrono::hours(1);
  CallbackServer server(0, "", small);
  const int port = server.port();
  auto waiting = std::async(std::launch::async, [&] { return server.wait(120); });
  // The counter is shared by the whole process, so the test compares against its value before the
  // connections are made.
  const std::size_t evicted_before = panel_auth_server::detail::connections_evicted();
  std::vector<loopback_socket::Socket> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(loopback_socket::connect_to(port));
    ASSERT_NE(idle.back(), loopback_socket::kNone);
  }
  auto callback = std::async(
      std::launch::async, [&] { return auth_test::raw_request(port, "GET", "/callback?link=a"); });
  EXPECT_TRUE(test_wait::wait_for([&] {
    return callback.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  })) << "the callback waited behind idle connections";
  expect_callback_page(callback.get());
  EXPECT_EQ(waiting.get().link, "a");
  // Six idle connections and the callback make seven. With room for two, at least five must have
  // been ended: 7 - 2 = 5.
  EXPECT_GE(panel_auth_server::detail::connections_evicted(), evicted_before + 5);
  char byte;
  // The connections are ended in the order of their arrival, so the first one made must be among
  // those gone.
  EXPECT_LE(loopback_socket::receive_some(idle.front(), &byte, 1), 0) << "the oldest was ended";
  for (const auto socket : idle) loopback_socket::close(socket);
}

#ifdef _WIN32
// The holder lets later sockets share its port (SO_REUSEADDR as Windows means it); the callback
// server asks for exclusive use and is refused.
TEST(AuthCallbackServer, PortAlreadyTakenFailsWithTheSystemText) {
  const loopback_socket::Socket holder = loopback_socket::listen_on(0, 4, /*reuse_address=*/true);
  ASSERT_NE(holder, loopback_socket::kNone) << loopback_socket::last_error_text();
  const int port = loopback_socket::local_port(holder);
  try {
    wait_for_site_callback(port, 5);
    ADD_FAILURE() << "bound a taken port";
  } catch (const std::runtime_error& e) {
    // The message has to carry both the system's own text for the error and the port number, so
    // that the user can tell what is taken.
    EXPECT_NE(std::string(e.what()).find(utf16::error_text(WSAEADDRINUSE)), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
  }
  loopback_socket::close(holder);
}
#endif

// Linux only: these read the system's own tables (/proc, the interface list) or hold the port the
// POSIX way (SO_REUSEPORT).
#ifndef _WIN32
TEST(AuthCallbackServer, PortAlreadyTakenFailsWithTheSystemText) {
  // The holder allows port sharing; the callback server still must not share it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
  // Binding to port 0 makes the system choose a free port; getsockname then writes the chosen one
  // into the same structure, from which it is read below.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  try {
    // On Linux two sockets share a port through SO_REUSEPORT only when both set it. The holder
    // does, so a successful bind here would mean that the server had set it too.
    wait_for_site_callback(port, 5);
    FAIL() << "bound a taken port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
  }
  ::close(holder);
}

// Out of descriptors, a connection stays queued and the listening socket readable: the server
// rests instead of failing to accept it over and over, and takes it once a descriptor is free.
TEST(AuthCallbackServer, RunningOutOfDescriptorsDoesNotSpinTheAcceptLoop) {
  panel_auth_server::Limits limits;
  limits.request_deadline = std::chrono::hours(1);
  limits.accept_rest = std::chrono::hours(1);  // only a closing connection ends the rest here
  CallbackServer server(0, "", limits);
  const int port = server.port();
  auto waiting = std::async(std::launch::async, [&] { return server.wait(120); });

  // A connection the server has taken and answered, which it holds until the client closes.
  const loopback_socket::Socket held = loopback_socket::connect_to(port);
  ASSERT_NE(held, loopback_socket::kNone);
  const std::string request = "GET /favicon.ico HTTP/1.1\r\n\r\n";
  loopback_socket::send_some(held, request.data(), request.size());
  char buffer[512];
  // Receiving the answer proves that the server has accepted this connection, and so holds a
  // descriptor for it, before the limit is lowered.
  ASSERT_GT(loopback_socket::receive_some(held, buffer, sizeof(buffer)), 0);

  // Made while descriptors can still be had, because after the limit is lowered this process
  // cannot open another socket.
  const int late = ::socket(AF_INET, SOCK_STREAM, 0);
  // A new descriptor takes the lowest free number, so opening and closing a file reveals that
  // number. If it is 12, then 0 to 11 are in use, and a limit of 12 allows only numbers below 12,
  // which leaves none for accept.
  const int lowest_free = ::open("/dev/null", O_RDONLY);
  ::close(lowest_free);
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  const std::size_t failures_before = panel_auth_server::detail::accept_failures();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  sockaddr_in address = loopback(port);
  // Connecting succeeds although the server cannot accept, because the system completes the
  // handshake and queues the connection by itself.
  const int connected =
      ::connect(late, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const bool failed = test_wait::wait_for(
      [&] { return panel_auth_server::detail::accept_failures() > failures_before; });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // The results are checked only after the old limit is back, since an assertion that returned
  // earlier would leave the rest of the process without descriptors.
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(failed) << "accept never failed";

  loopback_socket::close(held);  // frees a descriptor: accepting resumes
  const std::string callback = "GET /callback?link=late HTTP/1.1\r\n\r\n";
  // The bytes can be sent before the server accepts, as the system buffers them. MSG_NOSIGNAL
  // turns a closed connection into an error result instead of a SIGPIPE that would end the test
  // program.
  ASSERT_EQ(::send(late, callback.data(), callback.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(callback.size()));
  ASSERT_GT(::recv(late, buffer, sizeof(buffer), 0), 0);
  ::close(late);
  EXPECT_EQ(waiting.get().link, "late");
  // Exactly one failure is allowed: the first attempt fails, the server rests, and the next
  // attempt comes after the held connection is closed, when a descriptor is free.
  EXPECT_EQ(panel_auth_server::detail::accept_failures(), failures_before + 1)
      << "the accept loop kept trying while out of descriptors";
}

TEST(AuthCallbackServer, ServesOnANamedThreadThatEndsWithTheWait) {
  auto [port, waiting] = start_waiting();
  // The answer shows that the serving thread is running, so the look at the thread names does not
  // come too early.
  auth_test::raw_request(port, "GET", "/favicon.ico");  // the server is up
  EXPECT_TRUE(has_thread("veltrin-auth-cb"));
  auth_test::raw_request(port, "GET", "/callback?link=x");
  waiting.get();
  // The serving thread signals its end just before it returns.
  EXPECT_TRUE(test_wait::wait_for([] { return !has_thread("veltrin-auth-cb"); }));
}

TEST(AuthCallbackServer, ListensOnTheLoopbackAddressOnly) {
  std::string outside;
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  // Keeps the last IPv4 address that does not start with 127. An interface may have no address at
  // all, so the pointer is checked before its family is read.
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                sizeof(text));
    if (std::string(text).rfind("127.", 0) != 0) outside = text;
  }
  ::freeifaddrs(list);
  if (outside.empty()) GTEST_SKIP() << "no address besides the loopback one";

  auto [port, waiting] = start_waiting();
  // Without proof that the server answers on the loopback address, the refused connection below
  // could just mean that it was not up yet.
  auth_test::raw_request(port, "GET", "/favicon.ico");  // the server is up
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  ::inet_pton(AF_INET, outside.c_str(), &address.sin_addr);
  EXPECT_NE(::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
      << "reachable at " << outside;
  ::close(sock);
  // A callback without link or error still ends the wait, so get() returns now instead of throwing
  // at the time-out.
  auth_test::raw_request(port, "GET", "/callback");
  waiting.get();
}
#endif
