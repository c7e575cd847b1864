#include "bridge/panel_auth_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/listen_socket.h"
#include "support/url.h"

namespace panel_auth_server {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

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

// The request handler. It answers GET /callback with the page and keeps the first callback's
// result for the waiting thread; everything else gets the server's plain error answer.
class AuthHandler {
 public:
  void do_GET(const httplib::Request& request, httplib::Response& response) {
    // The raw target, not the server's decoded path: "/%63allback" is not "/callback".
    std::string_view target = request.target;
    target = target.substr(0, target.find('#'));
    const auto query_start = target.find('?');
    const std::string_view path = target.substr(0, query_start);
    if (path != "/callback") {
      response.status = 404;
      return;
    }
    const std::string_view query =
        query_start == std::string_view::npos ? std::string_view() : target.substr(query_start + 1);
    store(parse_callback_query(query));
    response.status = 200;
    response.set_content(kCallbackPage, "text/html; charset=utf-8");
  }

  // No request log: the callback's query carries a sign-in link.
  void log_message() const {}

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

// Runs each accepted connection on the serving thread itself: one request at a time.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

class LoopbackServer : public httplib::Server {
 public:
  ~LoopbackServer() override { close_listening_socket(); }

  // Wakes the accept loop and closes the listening socket. Unlike stop(), this also works
  // before the serving thread has entered its loop, which then ends at once.
  void close_listening_socket() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    listen_socket::shut_down_and_close(static_cast<listen_socket::Socket>(sock));
  }
};

// State shared between the waiting thread and the detached serving thread.
struct Session {
  LoopbackServer server;
  AuthHandler handler;
  std::mutex mutex;
  std::condition_variable serving_ended_cv;
  bool serving_ended = false;
};

void reuse_address_only(socket_t sock) {
  listen_socket::use_exclusively(static_cast<listen_socket::Socket>(sock));
}

// Why 127.0.0.1:`port` cannot be bound, in the system's words.
std::string bind_failure_text(int port) {
  return "cannot listen on " + std::string(kLoopback) + ":" + std::to_string(port) + ": " +
         listen_socket::bind_failure_reason(kLoopback, port);
}

void start_serving(const std::shared_ptr<Session>& session) {
  std::thread([session] {
    listen_socket::name_this_thread(THREAD_NAME);
    session->server.listen_after_bind();
    session->server.close_listening_socket();
    {
      std::lock_guard<std::mutex> lock(session->mutex);
      session->serving_ended = true;
    }
    session->serving_ended_cv.notify_all();
  }).detach();
}

// Closes the listening socket and waits until the request being answered, if any, is answered.
void shut_down(Session& session) {
  session.server.close_listening_socket();
  std::unique_lock<std::mutex> lock(session.mutex);
  // A request is bounded by the server's read and write time-outs; this bound is only a guard.
  session.serving_ended_cv.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return session.serving_ended; });
}

}  // namespace

CallbackResult wait_for_site_callback(int port, double timeout_seconds) {
  auto session = std::make_shared<Session>();
  AuthHandler* handler = &session->handler;
  session->server.set_socket_options(reuse_address_only);
  session->server.set_keep_alive_max_count(1);
  session->server.new_task_queue = [] { return new InlineQueue(); };
  session->server.set_pre_routing_handler(
      [handler](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET") {
          handler->do_GET(request, response);
        } else {
          response.status = 405;
          response.set_header("Allow", "GET");
        }
        return httplib::Server::HandlerResponse::Handled;
      });

  if (!session->server.bind_to_port(kLoopback, port))
    throw std::runtime_error(bind_failure_text(port));

  try {
    start_serving(session);
  } catch (...) {
    session->server.close_listening_socket();
    throw;
  }

  const auto result = session->handler.wait(std::chrono::duration<double>(timeout_seconds));
  shut_down(*session);
  if (!result) throw std::runtime_error(TIMEOUT_MESSAGE);
  return *result;
}

}  // namespace panel_auth_server
