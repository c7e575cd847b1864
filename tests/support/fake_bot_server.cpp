#include "support/fake_bot_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/http.h"
#include "support/text.h"

namespace test_support {

namespace {

bool same_name(const std::string& a, const std::string& b) {
  return text_util::same_ignoring_ascii_case(a, b);
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::string reason_of(int status) {
  const std::string_view reason = http::standard_reason(status);
  return reason.empty() ? "Status" : std::string(reason);
}

SSL_CTX* as_context(void* context) {
  return static_cast<SSL_CTX*>(context);
}

}  // namespace

struct FakeBotServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::thread thread;

  // Reads some bytes; 0 at the end of the stream or on an error.
  std::size_t read_some(char* buffer, std::size_t size) {
    if (ssl != nullptr) {
      const int n = SSL_read(ssl, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const ssize_t n = ::recv(fd, buffer, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  void write_all(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const std::size_t left = data.size() - sent;
      const long n = ssl != nullptr
                         ? SSL_write(ssl, data.data() + sent, static_cast<int>(left))
                         : static_cast<long>(::send(fd, data.data() + sent, left, MSG_NOSIGNAL));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
};

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

Json RecordedRequest::json() const {
  return Json::parse(body);
}

FakeBotServer::FakeBotServer() {
  start();
}

FakeBotServer::FakeBotServer(Tls tls) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr ||
      SSL_CTX_use_certificate_chain_file(context, tls.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    throw std::runtime_error("fake server: certificate or key not usable");
  }
  tls_context_ = context;
  start();
}

void FakeBotServer::start() {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 256) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeBotServer::~FakeBotServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  // Only now is the list complete: a connection accepted just before the stop is in it too.
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open = connections_;
  }
  for (auto& connection : open) ::shutdown(connection->fd, SHUT_RDWR);
  for (auto& connection : open) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  SSL_CTX_free(as_context(tls_context_));
}

void FakeBotServer::accept_loop() {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(connection);
    connection->thread = std::thread([this, connection] {
      serve(*connection);
      if (connection->ssl != nullptr) {
        SSL_shutdown(connection->ssl);
        SSL_free(connection->ssl);
      }
      ::close(connection->fd);
    });
  }
}

std::string FakeBotServer::base_url() const {
  return std::string(tls_context_ != nullptr ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_);
}

void FakeBotServer::reply(const std::string& method, const std::string& path, FakeReply answer) {
  reply(method, path, [answer](const RecordedRequest&) { return answer; });
}

void FakeBotServer::reply(const std::string& method, const std::string& path,
                          std::function<FakeReply(const RecordedRequest&)> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& route : routes_) {
    if (route.method == method && route.path == path) {
      route.answer = std::move(answer);
      return;
    }
  }
  routes_.push_back(Route{method, path, std::move(answer)});
}

void FakeBotServer::set_default_reply(FakeReply answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_reply_ = std::move(answer);
}

std::vector<RecordedRequest> FakeBotServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeBotServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

void FakeBotServer::clear_requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

bool FakeBotServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeBotServer::serve(Connection& connection) {
  timeval read_limit{15, 0};
  ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof(read_limit));
  if (tls_context_ != nullptr) {
    connection.ssl = SSL_new(as_context(tls_context_));
    SSL_set_fd(connection.ssl, connection.fd);
    if (SSL_accept(connection.ssl) != 1) return;  // the client refused our certificate
  }

  std::string received;
  char buffer[16384];
  std::size_t head_end;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    const std::size_t n = connection.read_some(buffer, sizeof(buffer));
    if (n == 0) return;
    received.append(buffer, n);
  }

  RecordedRequest seen;
  const std::string head = received.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return;
  seen.method = request_line.substr(0, first_space);
  seen.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  seen.path = seen.target.substr(0, seen.target.find('?'));
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      seen.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
  }

  std::size_t body_length = 0;
  if (auto length = seen.header("Content-Length")) body_length = std::stoul(*length);
  seen.body = received.substr(head_end + 4);
  while (seen.body.size() < body_length) {
    const std::size_t n = connection.read_some(buffer, sizeof(buffer));
    if (n == 0) return;
    seen.body.append(buffer, n);
  }
  seen.body.resize(std::min(seen.body.size(), body_length));

  const FakeReply reply = answer_for(seen);
  std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) +
                       "\r\nConnection: close\r\n";
  if (!reply.body.empty()) answer += "Content-Type: " + reply.content_type + "\r\n";
  answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
  answer += "\r\n" + reply.body;
  connection.write_all(answer);
}

FakeReply FakeBotServer::answer_for(const RecordedRequest& request) {
  std::function<FakeReply(const RecordedRequest&)> answer;
  FakeReply fallback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback = default_reply_;
    requests_.push_back(request);
    for (const auto& route : routes_) {
      if (route.method == request.method && route.path == request.path) answer = route.answer;
    }
  }
  changed_.notify_all();

  FakeReply reply = answer ? answer(request) : fallback;
  if (reply.delay.count() > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, reply.delay, [&] { return stopping_; });
  }
  return reply;
}

}  // namespace test_support
