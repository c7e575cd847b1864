// Connection reuse of the HTTP client against a keep-alive server that counts the TCP
// connections it accepts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http.h"
#include "support/wait_for.h"

namespace {

// cpp-httplib hands every accepted connection to its task queue once: counting the hand-overs
// counts the connections.
class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<int>& accepted) : accepted_(accepted) {}
  void enqueue(std::function<void()> fn) override {
    ++accepted_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<int>& accepted_;
  httplib::ThreadPool pool_{32};  // an idle keep-alive connection holds a thread
};

class KeepAliveServer {
 public:
  KeepAliveServer() {
    server_.new_task_queue = [this] { return new CountingQueue(accepted_); };
    server_.set_keep_alive_max_count(1000);
    server_.Get("/api/status", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(R"({"token":")" + request.get_header_value("X-Admin-Token") + "\"}",
                           "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test_wait::wait_for([this] { return server_.is_running(); });
  }
  ~KeepAliveServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int accepted() const { return accepted_.load(); }

 private:
  std::atomic<int> accepted_{0};
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

http::Client client_with_token(const std::string& token) {
  http::ClientOptions options;
  options.standing_headers = {{"X-Admin-Token", token}};
  return http::Client(options);
}

TEST(HttpConnectionReuse, SequentialRequestsToOneHostShareOneConnection) {
  KeepAliveServer server;
  const http::Client first = client_with_token("one");
  const http::Client second = client_with_token("two");

  const auto a = first.send(http::Request::make("GET", server.url("/api/status")));
  const auto b = first.send(http::Request::make("GET", server.url("/api/status")));
  // Another client object (new settings saved) still finds the open connection, and its own
  // headers go out on it.
  const auto c = second.send(http::Request::make("GET", server.url("/api/status")));

  EXPECT_EQ(a.body, R"({"token":"one"})");
  EXPECT_EQ(b.body, R"({"token":"one"})");
  EXPECT_EQ(c.body, R"({"token":"two"})");
  EXPECT_EQ(server.accepted(), 1);
}

TEST(HttpConnectionReuse, ConcurrentRequestsEachGetAnAnswer) {
  KeepAliveServer server;
  const http::Client client = client_with_token("t");
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        if (client.send(http::Request::make("GET", server.url("/api/status"))).status == 200) {
          ++answered;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(answered.load(), 80);
}

}  // namespace
