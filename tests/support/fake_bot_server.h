// A scriptable stand-in for the bot server (or any HTTP peer) on 127.0.0.1, any free port.
// HTTP/1.1 on plain sockets (optionally TLS through OpenSSL, in the Linux build only), one
// thread per connection, one request per connection: it records requests byte-true, including
// headers with empty values, which cpp-httplib drops.
//
//   FakeBotServer server;                                  // listening once constructed
//   server.reply("GET", "/api/status", {200, R"({"running":true})"});
//   ReplyGate held;                                        // an answer the test lets go
//   server.reply("POST", "/api/veltrin/analyze", {200, "{}", held});
//   ... point the code under test at server.base_url() (or server.host(), server.port()) ...
//   auto seen = server.requests();                         // every request, in arrival order
//   EXPECT_EQ(seen[0].target, "/api/signals?hours=168&limit=200");
//   EXPECT_EQ(seen[0].header("X-Admin-Token"), "secret");
//
// Routes are matched by method and path (the query is ignored); paths are compared exactly as
// sent, percent escapes and all. A route answers with a fixed
// reply, or with a function of the request for answers that depend on it. Unscripted routes
// answer the default reply: 200 with {} unless set_default_reply() changed it. A request is
// recorded when it arrives, before its route's delay, so a test can see a slow request while it is
// still waiting, then its answer waits for the reply's gate, if it has one: the test opens the
// gate when it is ready for the answer. Stopping the server opens every gate it waits on, so
// destruction never waits for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_socket.h"
#include "support/values.h"
#include "support/wait_for.h"

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query, exactly as sent (not percent-decoded)
  std::string target;  // path with "?query" exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any letter case), or nullopt when the request had none.
  std::optional<std::string> header(const std::string& name) const;
  // The body decoded as JSON (throws when it is not JSON).
  Json json() const;
};

// An answer held back until the test opens the gate. Copies share one gate: the test keeps one
// and scripts the reply with another. A gate once open stays open.
class ReplyGate {
 public:
  ReplyGate();
  void open();
  bool is_open() const;
  // Waits until the gate opens.
  void wait() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct FakeReply {
  FakeReply() = default;
  FakeReply(int status, std::string body = "{}", std::optional<ReplyGate> gate = {},
            std::string content_type = "application/json",
            std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status),
        body(std::move(body)),
        gate(std::move(gate)),
        content_type(std::move(content_type)),
        headers(std::move(headers)) {}

  int status = 200;
  std::string body = "{}";
  std::optional<ReplyGate> gate;  // when set, nothing of the answer is sent before it opens
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeBotServer {
 public:
  struct Tls {
    std::string cert_file;  // PEM certificate chain
    std::string key_file;   // PEM private key
  };

  FakeBotServer();  // plain HTTP
  // HTTPS with the given certificate. Linux only: the Windows build throws std::runtime_error.
  explicit FakeBotServer(Tls tls);
  ~FakeBotServer();
  FakeBotServer(const FakeBotServer&) = delete;
  FakeBotServer& operator=(const FakeBotServer&) = delete;

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for a TLS server), no trailing slash.
  std::string base_url() const;

  // Scripts the answer of one route (method and path without query); replaces an earlier one.
  void reply(const std::string& method, const std::string& path, FakeReply answer);
  void reply(const std::string& method, const std::string& path,
             std::function<FakeReply(const RecordedRequest&)> answer);

  // The answer of every route that has no script of its own.
  void set_default_reply(FakeReply answer);

  std::vector<RecordedRequest> requests() const;
  // Only the requests to this path (without query), in arrival order.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();
  // Waits until at least `count` requests have arrived; false when the tests' one generous limit
  // passes first.
  bool wait_for_requests(std::size_t count) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    std::function<FakeReply(const RecordedRequest&)> answer;
  };
  struct Connection;

  void start();
  void accept_loop();
  void serve(Connection& connection);
  FakeReply answer_for(const RecordedRequest& request);

  loopback_socket::Socket listen_socket_ = loopback_socket::kNone;
  int port_ = 0;
  void* tls_context_ = nullptr;  // SSL_CTX* when serving HTTPS
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  FakeReply default_reply_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<ReplyGate> gates_;  // the gates answers wait on, opened when the server stops
};

}  // namespace test_support
