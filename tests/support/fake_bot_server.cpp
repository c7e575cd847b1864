/*
 * Serves scripted HTTP answers on a loopback port and records what clients send. One thread
 * accepts connections and gives each a thread of its own, which reads a request, records it, picks
 * its answer, waits for the answer's gate if it has one, then writes and closes. One mutex guards
 * the routes, records, gates, connection list and stop flag that these threads share with the
 * test. Shutdown depends on its order: stop accepting, open the gates, shut the sockets down, join
 * the threads.
 */
#include "support/fake_bot_server.h"

#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/http.h"
#include "support/loopback_socket.h"
#include "support/text.h"

namespace test_support {

namespace {

using loopback_socket::Socket;

bool same_name(const std::string& a, const std::string& b) {
  return text_util::same_ignoring_ascii_case(a, b);
}

// Text of nothing but blanks and tabs gives an empty string, so a header sent without a value is
// recorded with an empty one.
std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A code without a standard reason still gets a word, which keeps the status line in its three
// parts.
std::string reason_of(int status) {
  const std::string_view reason = http::standard_reason(status);
  return reason.empty() ? "Status" : std::string(reason);
}

// HTTPS through OpenSSL, which only the Linux build links: the Windows build serves plain HTTP
// and refuses a certificate at construction. A context is an SSL_CTX*, a session an SSL*.
#ifndef _WIN32

void* tls_context_for(const FakeBotServer::Tls& tls) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr ||
      SSL_CTX_use_certificate_chain_file(context, tls.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    // SSL_CTX_free() accepts null, so this also covers a context that could not be created.
    SSL_CTX_free(context);
    throw std::runtime_error("fake server: certificate or key not usable");
  }
  return context;
}

void free_tls_context(void* context) {
  SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

// Starts the connection's session (ended by tls_end() in any case); false when the client
// refused our certificate.
bool tls_accept(void* context, Socket socket, void*& session) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context));
  // Handed out before the handshake, so that the connection's thread can free the session even
  // when the handshake fails.
  session = ssl;
  SSL_set_fd(ssl, static_cast<int>(socket));
  return SSL_accept(ssl) == 1;
}

long tls_read(void* session, char* buffer, std::size_t size) {
  return SSL_read(static_cast<SSL*>(session), buffer, static_cast<int>(size));
}

long tls_write(void* session, const char* data, std::size_t size) {
  return SSL_write(static_cast<SSL*>(session), data, static_cast<int>(size));
}

void tls_end(void* session) {
  SSL_shutdown(static_cast<SSL*>(session));
  SSL_free(static_cast<SSL*>(session));
}

#else

void* tls_context_for(const FakeBotServer::Tls&) {
  throw std::runtime_error(
      "fake server: HTTPS is served only in the Linux build (OpenSSL); the Windows tests reach "
      "https through the loopback sites of scripts/test-windows");
}

// Never reached: without a context there are no sessions.
void free_tls_context(void*) {}
bool tls_accept(void*, Socket, void*&) {
  return false;
}
long tls_read(void*, char*, std::size_t) {
  return 0;
}
long tls_write(void*, const char*, std::size_t) {
  return 0;
}
void tls_end(void*) {}

#endif

}  // namespace

// Shared by the server's list and the thread that serves it, so it lives until both have let go.
// The serving thread closes the socket; the destructor only shuts it down.
struct FakeBotServer::Connection {
  Socket socket = loopback_socket::kNone;
  void* tls = nullptr;  // the TLS session when serving HTTPS
  std::thread thread;

  // Reads some bytes; 0 at the end of the stream or on an error.
  std::size_t read_some(char* buffer, std::size_t size) {
    const long n = tls != nullptr ? tls_read(tls, buffer, size)
                                  : loopback_socket::receive_some(socket, buffer, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // One call may take only part of the data: if 60 of 100 bytes go out, the next round sends 40
  // from offset 60. When the connection fails, the rest is dropped without an error.
  void write_all(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const std::size_t left = data.size() - sent;
      const long n = tls != nullptr ? tls_write(tls, data.data() + sent, left)
                                    : loopback_socket::send_some(socket, data.data() + sent, left);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
};

// A mutex and a condition variable cannot be copied. Keeping them behind a shared_ptr makes the
// gate copyable and keeps them alive while some copy still waits.
struct ReplyGate::State {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

ReplyGate::ReplyGate() : state_(std::make_shared<State>()) {}

void ReplyGate::open() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = true;
  }
  state_->opened.notify_all();
}

bool ReplyGate::is_open() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->open;
}

// Returns at once when the gate is already open, and the condition filters out spurious wake-ups.
// There is no time limit, so somebody has to open the gate.
void ReplyGate::wait() const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->opened.wait(lock, [&] { return state_->open; });
}

// An empty value comes back as an empty string, which tests can tell apart from nullopt for an
// absent header.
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
  // Must be set before start(), because connection threads read it to decide between TLS and plain
  // HTTP.
  tls_context_ = tls_context_for(tls);
  start();
}

void FakeBotServer::start() {
  listen_socket_ = loopback_socket::listen_on(0);
  // The system picks the port, so its number has to be read back from the socket. Zero stands for
  // failure in both steps.
  port_ =
      listen_socket_ == loopback_socket::kNone ? 0 : loopback_socket::local_port(listen_socket_);
  if (port_ == 0) {
    if (listen_socket_ != loopback_socket::kNone) loopback_socket::close(listen_socket_);
    // A constructor that throws gets no destructor call, so the socket and the context are
    // released here.
    free_tls_context(tls_context_);
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1: " +
                             loopback_socket::last_error_text());
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeBotServer::~FakeBotServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // After this join nothing adds to connections_ any more.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<ReplyGate> gates;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is complete: answer_for() adds a gate only while stopping_ is false, and checks
    // that under the same mutex.
    gates = gates_;
  }
  for (auto& gate : gates) gate.open();
  loopback_socket::close(listen_socket_);
  // Only now is the list complete: a connection accepted just before the stop is in it too.
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open = connections_;
  }
  // Ends reads that threads may be blocked in; otherwise the joins below could last as long as the
  // receive limit set in serve().
  for (auto& connection : open) loopback_socket::shut_down(connection->socket);
  for (auto& connection : open) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  // Freed after the joins, since a connection's thread may still need the context for its
  // handshake.
  free_tls_context(tls_context_);
}

void FakeBotServer::accept_loop() {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    // Waiting in steps of 50 ms bounds how long the loop takes to notice stopping_.
    if (!loopback_socket::wait_readable(listen_socket_, std::chrono::milliseconds(50))) continue;
    const Socket socket = loopback_socket::accept_from(listen_socket_);
    if (socket == loopback_socket::kNone) continue;
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    // The connection is listed and its thread assigned under one lock, so no reader of the list
    // meets an entry that lacks its thread.
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(connection);
    connection->thread = std::thread([this, connection] {
      serve(*connection);
      // Each way out of serve() leads here. The session ends before the socket closes, because
      // SSL_shutdown() still writes to it.
      if (connection->tls != nullptr) tls_end(connection->tls);
      loopback_socket::close(connection->socket);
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
  // Replacing in place keeps one route for each pair of method and path; answer_for() relies on
  // that and does not stop at the first match.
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
  // requests() returns a copy, so moving elements out of it leaves the server's record intact.
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

void FakeBotServer::clear_requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// Counts what is on record now, so requests removed by clear_requests() no longer count.
bool FakeBotServer::wait_for_requests(std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, test_wait::kLimit, [&] { return requests_.size() >= count; });
}

// The early returns all come before answer_for(): a request that is cut short or malformed is
// neither recorded nor answered, and the client just sees the connection close.
void FakeBotServer::serve(Connection& connection) {
  loopback_socket::set_receive_limit(connection.socket, std::chrono::seconds(15));
  if (tls_context_ != nullptr && !tls_accept(tls_context_, connection.socket, connection.tls)) {
    return;  // the client refused our certificate
  }

  std::string received;
  char buffer[16384];
  std::size_t head_end;
  // The search covers everything received so far, so a separator split between two reads is still
  // found. Bytes after it are the start of the body.
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    const std::size_t n = connection.read_some(buffer, sizeof(buffer));
    if (n == 0) return;
    received.append(buffer, n);
  }

  RecordedRequest seen;
  const std::string head = received.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from 4
  // and the path is "/a". With no space at all, npos + 1 wraps to 0 and the second search fails
  // too.
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return;
  seen.method = request_line.substr(0, first_space);
  seen.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  seen.path = seen.target.substr(0, seen.target.find('?'));
  // The head was cut before its final blank line, so the last header has no line break after it;
  // line_end then becomes npos and ends the loop. Repeated headers keep their order, and lines
  // without a colon are skipped.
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

  // Without a Content-Length the body counts as empty, and the resize below drops anything that
  // came after the head.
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
  // The client is told that the connection closes, since serve() handles one request and returns.
  std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) +
                       "\r\nConnection: close\r\n";
  if (!reply.body.empty()) answer += "Content-Type: " + reply.content_type + "\r\n";
  answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
  answer += "\r\n" + reply.body;
  connection.write_all(answer);
}

// The answer is copied under the lock but called outside it, so a scripted function can call the
// server's own methods, such as requests(), without a deadlock.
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
  // Announced before the gate is waited on, so wait_for_requests() can return while the answer is
  // still held back.
  changed_.notify_all();

  FakeReply reply = answer ? answer(request) : fallback;
  if (reply.gate) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The destructor may already have copied the gates; one added now would never be opened, so
      // the answer goes on without waiting.
      if (stopping_) return reply;
      gates_.push_back(*reply.gate);
    }
    reply.gate->wait();
  }
  return reply;
}

}  // namespace test_support
