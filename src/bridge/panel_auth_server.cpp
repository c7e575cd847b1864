#include "bridge/panel_auth_server.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/http.h"
#include "support/listen_socket.h"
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

// Reads one request head, answers it and closes the connection.
void serve_connection(AuthHandler& handler, listen_socket::Connection& connection) {
  std::string head;
  std::optional<Reply> reply;
  std::size_t line_end = std::string::npos;
  char buffer[16384];
  while (!reply) {
    const std::size_t n = connection.receive(buffer, sizeof(buffer));
    if (n == 0) return;  // closed or stalled before a whole head arrived: nothing to answer
    head.append(buffer, n);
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
  if (!connection.send_all(answer)) return;
  // Whatever the client still sends (the rest of an oversized request) is read and dropped, so
  // that closing does not reset the connection before the client has read the answer.
  connection.shut_down_sending();
  std::size_t drained = 0;
  for (std::size_t n;
       drained < 4 * kMaxRequestLine && (n = connection.receive(buffer, sizeof(buffer))) > 0;) {
    drained += n;
  }
}

// State shared between the waiting thread and the detached serving thread.
struct Session {
  explicit Session(int port) : listener(kLoopback, port, kReadTimeoutSec) {}
  listen_socket::Listener listener;
  AuthHandler handler;
  std::mutex mutex;
  std::condition_variable serving_ended_cv;
  bool serving_ended = false;
};

// Serves connections one at a time until the server is asked to stop, then closes the
// listening socket.
void serve(Session& session) {
  while (auto connection = session.listener.accept_next()) {
    serve_connection(session.handler, *connection);
  }
  std::lock_guard<std::mutex> lock(session.mutex);
  session.listener.close();
  session.serving_ended = true;
  session.serving_ended_cv.notify_all();
}

// Stops the server and waits until the request being answered, if any, is answered and the
// listening socket is closed.
void shut_down(Session& session) {
  session.listener.stop_from_any_thread();
  std::unique_lock<std::mutex> lock(session.mutex);
  // A request is bounded by the read and write time-outs; this bound is only a guard.
  session.serving_ended_cv.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return session.serving_ended; });
}

}  // namespace

CallbackResult wait_for_site_callback(int port, double timeout_seconds) {
  return wait_for_site_callback(port, timeout_seconds, [](int) {});
}

CallbackResult wait_for_site_callback(int port, double timeout_seconds,
                                      const std::function<void(int bound_port)>& on_listening) {
  auto session = std::make_shared<Session>(port);
  on_listening(session->listener.port());
  std::thread([session] {
    listen_socket::name_this_thread(THREAD_NAME);
    serve(*session);
  }).detach();

  const auto result = session->handler.wait(std::chrono::duration<double>(timeout_seconds));
  shut_down(*session);
  if (!result) throw std::runtime_error(TIMEOUT_MESSAGE);
  return *result;
}

}  // namespace panel_auth_server
