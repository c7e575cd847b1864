// The benchmark's server, run as a process of its own so that its memory and threads never mix
// with the measured client's. HTTP/1.1 with keep-alive on 127.0.0.1 (https with --cert/--key):
//
//   GET /api/status       a small JSON answer, the bot's status endpoint
//   GET /files/<name>     a file of --files, streamed from disk
//   GET /_stats           {"connections": N}: TCP connections accepted so far
//   POST /_stats/reset    sets the count back to zero
//
// Prints "port <n>" on stdout once it listens; ends when stdin closes.
#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::atomic<long> accepted{0};

// cpp-httplib hands each accepted connection to its task queue exactly once.
class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::size_t threads) : pool_(threads) {}
  void enqueue(std::function<void()> fn) override {
    ++accepted;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

const char* STATUS_BODY =
    R"({"state":"running","mode":"live","uptime_sec":7260,"signals_24h":14,"open_signals":6,)"
    R"("tracking_active":3,"symbols_banned":2})";

void serve_file(const fs::path& folder, const httplib::Request& request,
                httplib::Response& response) {
  const fs::path file = folder / fs::path(request.matches[1].str()).filename();
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) {
    response.status = 404;
    return;
  }
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  response.set_content_provider(
      static_cast<std::size_t>(size), "application/zip",
      [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        static thread_local std::string buffer(1 << 18, '\0');
        stream->seekg(static_cast<std::streamoff>(offset));
        const std::size_t want = std::min(length, buffer.size());
        stream->read(buffer.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(stream->gcount());
        return got > 0 && sink.write(buffer.data(), got);
      });
}

template <typename Server>
int run(Server& server, const fs::path& files) {
  server.new_task_queue = [] { return new CountingQueue(256); };
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(30);
  server.set_tcp_nodelay(true);
  server.Get("/api/status", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(STATUS_BODY, "application/json");
  });
  server.Get("/_stats", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"connections\":" + std::to_string(accepted.load()) + "}",
                         "application/json");
  });
  server.Post("/_stats/reset", [](const httplib::Request&, httplib::Response& response) {
    accepted = 0;
    response.set_content("{}", "application/json");
  });
  server.Get(R"(/files/([^/]+))",
             [files](const httplib::Request& request, httplib::Response& response) {
               serve_file(files, request, response);
             });
  int listen_socket = -1;
  server.set_socket_options([&listen_socket](int sock) {
    httplib::default_socket_options(sock);
    listen_socket = sock;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // The library listens with a backlog of 5, too short for 200 clients connecting at once: their
  // connections would wait for retransmitted handshakes. Listening again sets a longer one.
  if (port <= 0 || ::listen(listen_socket, 4096) != 0) {
    std::cerr << "bench server: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::thread listener([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::cout << "port " << port << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.stop();
  listener.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key;
  fs::path files = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--cert") cert = argv[i + 1];
    if (name == "--key") key = argv[i + 1];
    if (name == "--files") files = argv[i + 1];
  }
  if (!cert.empty()) {
    httplib::SSLServer server(cert.c_str(), key.c_str());
    if (!server.is_valid()) {
      std::cerr << "bench server: certificate or key not usable\n";
      return 1;
    }
    return run(server, files);
  }
  httplib::Server server;
  return run(server, files);
}
