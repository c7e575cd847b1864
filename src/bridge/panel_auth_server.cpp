#include "bridge/panel_auth_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/http.h"
#include "support/url.h"

namespace panel_auth_server {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The site's links can be long and may hold "?" unencoded, so the request is read here rather
// than by a library with an 8 KiB line limit and a single "?" in the target.
constexpr std::size_t kMaxRequestLine = 80 * 1024;  // targets of at least 64 KiB pass
constexpr std::size_t kMaxHeaderBlock = 64 * 1024;  // after the request line
// Bounds a client that connects and stalls: the server answers one request at a time.
constexpr int kReadTimeoutSec = 5;

const std::string kCallbackPage =
    std::string(
        "<!DOCTYPE html><html><head><meta charset='utf-8'><title>KORVAN Tavro "
        "Veltrin</title></head>") +
    "<body style='font-family:sans-serif;background:#0a0a0a;color:#eee;display:flex;align-items:"
    "center;justify-content:center;height:100vh;margin:0'>" +
    "<div style='text-align:center;max-width:420px;padding:24px'><h2>Вход выполнен</h2><p>Можно "
    "закрыть вкладку и вернуться в программу Tavro Veltrin.</p></div></body></html>";

CallbackResult parse_callback_query(std::string_view query) {
  std::optional<std::string> link;
  std::optional<std::string> error;
  for (auto& [key, value] : url::parse_query(query)) {
    if (key == "link" && !link) link = std::move(value);
    if (key == "error" && !error) error = std::move(value);
  }
  return CallbackResult{link.value_or(""), error.value_or("")};
}

struct Reply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  bool allow_get = false;  // a 405 names the one method served
};

Reply error_reply(int status) {
  const std::string reason(http::standard_reason(status));
  return Reply{status, "text/plain; charset=utf-8", std::to_string(status) + " " + reason, false};
}

// The request handler. It answers GET /callback with the page and keeps the first callback's
// result for the waiting thread; everything else gets a plain error answer. It writes no
// request log: the callback's query carries a sign-in link.
class AuthHandler {
 public:
  Reply do_GET(std::string_view target) {
    // The raw target, never decoded: "/%63allback" is not "/callback". The path ends at the
    // first "?"; the query may hold more of them.
    target = target.substr(0, target.find('#'));
    const auto query_start = target.find('?');
    if (target.substr(0, query_start) != "/callback") return error_reply(404);
    const std::string_view query =
        query_start == std::string_view::npos ? std::string_view() : target.substr(query_start + 1);
    store(parse_callback_query(query));
    return Reply{200, "text/html; charset=utf-8", kCallbackPage, false};
  }

  std::optional<CallbackResult> wait(std::chrono::duration<double> timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, timeout, [this] { return result_.has_value(); })) return std::nullopt;
    return result_;
  }

 private:
  void store(CallbackResult result) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (result_) return;  // the first callback decides; the waiting thread may be reading it
      result_ = std::move(result);
    }
    done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<CallbackResult> result_;
};

// What one connection asked for: the reply is made from the request line alone.
Reply answer_request(AuthHandler& handler, std::string_view request_line) {
  const auto first_space = request_line.find(' ');
  const auto last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space ||
      request_line.substr(last_space + 1).rfind("HTTP/1.", 0) != 0) {
    return error_reply(400);
  }
  const std::string_view method = request_line.substr(0, first_space);
  const std::string_view target =
      request_line.substr(first_space + 1, last_space - first_space - 1);
  if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos) {
    return error_reply(400);
  }
  if (method != "GET") {
    Reply refused = error_reply(405);
    refused.allow_get = true;
    return refused;
  }
  return handler.do_GET(target);
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request head, answers it and closes the connection.
void serve_connection(AuthHandler& handler, int fd) {
  timeval limit{kReadTimeoutSec, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));

  std::string head;
  std::optional<Reply> reply;
  std::size_t line_end = std::string::npos;
  char buffer[16384];
  while (!reply) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed or stalled before a whole head arrived: nothing to answer
    head.append(buffer, static_cast<std::size_t>(n));
    if (line_end == std::string::npos) {
      line_end = head.find("\r\n");
      if (line_end == std::string::npos && head.size() > kMaxRequestLine) reply = error_reply(414);
      if (line_end != std::string::npos && line_end > kMaxRequestLine) reply = error_reply(414);
      if (line_end == std::string::npos || reply) continue;
    }
    const auto head_end = head.find("\r\n\r\n", line_end);
    if (head_end == std::string::npos) {
      if (head.size() - line_end > kMaxHeaderBlock) reply = error_reply(431);
    } else if (head_end - line_end > kMaxHeaderBlock) {
      reply = error_reply(431);
    } else {
      reply = answer_request(handler, std::string_view(head).substr(0, line_end));
    }
  }

  std::string answer = "HTTP/1.1 " + std::to_string(reply->status) + " " +
                       std::string(http::standard_reason(reply->status)) + "\r\n";
  answer += "Content-Type: " + reply->content_type + "\r\n";
  answer += "Content-Length: " + std::to_string(reply->body.size()) + "\r\n";
  if (reply->allow_get) answer += "Allow: GET\r\n";
  answer += "Connection: close\r\n\r\n" + reply->body;
  if (!send_all(fd, answer)) return;
  // Whatever the client still sends (the rest of an oversized request) is read and dropped, so
  // that closing does not reset the connection before the client has read the answer.
  ::shutdown(fd, SHUT_WR);
  std::size_t drained = 0;
  for (ssize_t n;
       drained < 4 * kMaxRequestLine && (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
    drained += static_cast<std::size_t>(n);
  }
}

// State shared between the waiting thread and the detached serving thread.
struct Session {
  ~Session() {
    for (int fd : {listen_fd, wake_read, wake_write}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int listen_fd = -1;
  int wake_read = -1;  // readable once the waiting thread asks the server to stop
  int wake_write = -1;
  AuthHandler handler;
  std::mutex mutex;
  std::condition_variable serving_ended_cv;
  bool serving_ended = false;
};

// Serves connections one at a time until the wake pipe is written, then closes the listening
// socket.
void serve(Session& session) {
  for (;;) {
    pollfd watched[2] = {{session.listen_fd, POLLIN, 0}, {session.wake_read, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    if ((watched[0].revents & POLLIN) == 0) break;
    const int connection = ::accept4(session.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve_connection(session.handler, connection);
    ::close(connection);
  }
  std::lock_guard<std::mutex> lock(session.mutex);
  ::close(session.listen_fd);
  session.listen_fd = -1;
  session.serving_ended = true;
  session.serving_ended_cv.notify_all();
}

// Binds 127.0.0.1:`port` only for this server: SO_REUSEADDR lets the port be bound again at
// once after a shutdown, and without SO_REUSEPORT no second listener can share it.
void listen_on_loopback(Session& session, int port) {
  const auto fail = [port] {
    throw std::runtime_error("cannot listen on " + std::string(kLoopback) + ":" +
                             std::to_string(port) + ": " + std::strerror(errno));
  };
  session.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (session.listen_fd < 0) fail();
  int yes = 1;
  ::setsockopt(session.listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kLoopback, &address.sin_addr);
  if (::bind(session.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(session.listen_fd, 16) != 0) {
    fail();
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) fail();
  session.wake_read = wake[0];
  session.wake_write = wake[1];
}

// Stops the server and waits until the request being answered, if any, is answered and the
// listening socket is closed.
void shut_down(Session& session) {
  const char stop = 1;
  while (::write(session.wake_write, &stop, 1) < 0 && errno == EINTR) {
  }
  std::unique_lock<std::mutex> lock(session.mutex);
  // A request is bounded by the read and write time-outs; this bound is only a guard.
  session.serving_ended_cv.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return session.serving_ended; });
}

}  // namespace

CallbackResult wait_for_site_callback(int port, double timeout_seconds) {
  auto session = std::make_shared<Session>();
  listen_on_loopback(*session, port);
  std::thread([session] {
    pthread_setname_np(pthread_self(), THREAD_NAME);
    serve(*session);
  }).detach();

  const auto result = session->handler.wait(std::chrono::duration<double>(timeout_seconds));
  shut_down(*session);
  if (!result) throw std::runtime_error(TIMEOUT_MESSAGE);
  return *result;
}

}  // namespace panel_auth_server
