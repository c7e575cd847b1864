#include "bridge/panel_auth_server.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/http.h"
#include "support/listen_socket.h"
#include "support/text.h"
#include "support/url.h"
#include "support/values.h"

namespace panel_auth_server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";

// The site's links can be long and may hold "?" unencoded, so the request is read here rather
// than by a library with an 8 KiB line limit and a single "?" in the target.
constexpr std::size_t kMaxRequestLine = 80 * 1024;  // targets of at least 64 KiB pass
constexpr std::size_t kMaxHeaderBlock = 64 * 1024;  // after the request line

std::atomic<std::size_t> accept_failure_count{0};
std::atomic<std::size_t> clients_closing_count{0};
std::atomic<std::size_t> evicted_count{0};

const std::string kCallbackPage =
    std::string(
        "<!DOCTYPE html><html><head><meta charset='utf-8'><title>KORVAN Tavro "
        "Veltrin</title></head>") +
    "<body style='font-family:sans-serif;background:#0a0a0a;color:#eee;display:flex;align-items:"
    "center;justify-content:center;height:100vh;margin:0'>" +
    "<div style='text-align:center;max-width:420px;padding:24px'><h2>Вход выполнен</h2><p>Можно "
    "закрыть вкладку и вернуться в программу Tavro Veltrin.</p></div></body></html>";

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

std::string wire_form(const Reply& reply) {
  std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(http::standard_reason(reply.status)) + "\r\n";
  answer += "Content-Type: " + reply.content_type + "\r\n";
  answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (reply.allow_get) answer += "Allow: GET\r\n";
  return answer + "Connection: close\r\n\r\n" + reply.body;
}

// A request head as read: the request line, and the header lines with lower-case names.
struct RequestHead {
  std::string_view line;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A browser marks what a request is for (Fetch Metadata). An image, a script or a frame that
// another page points at the callback is not the user's own navigation back from the site.
bool is_top_level_navigation(const RequestHead& head) {
  for (const auto& [name, value] : head.headers) {
    const std::string token = text_util::ascii_lower(values::trimmed(value));
    if (name == "sec-fetch-dest" && token != "document") return false;
    if (name == "sec-fetch-mode" && token != "navigate") return false;
  }
  return true;
}

// The request handler: GET /callback gets the page, and the first callback's result is kept;
// everything else gets a plain error answer. It writes no request log: the callback's query
// carries a sign-in link.
class AuthHandler {
 public:
  explicit AuthHandler(std::string expected_state) : expected_state_(std::move(expected_state)) {}

  Reply answer(const RequestHead& head) {
    const std::string_view line = head.line;
    const auto first_space = line.find(' ');
    const auto last_space = line.rfind(' ');
    if (first_space == std::string_view::npos || last_space == first_space ||
        line.substr(last_space + 1).rfind("HTTP/1.", 0) != 0) {
      return error_reply(400);
    }
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
    if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos) {
      return error_reply(400);
    }
    if (method != "GET") {
      Reply refused = error_reply(405);
      refused.allow_get = true;
      return refused;
    }
    return do_GET(target, head);
  }

  const std::optional<CallbackResult>& result() const { return result_; }

 private:
  Reply do_GET(std::string_view target, const RequestHead& head) {
    // The raw target, never decoded: "/%63allback" is not "/callback". The path ends at the
    // first "?"; the query may hold more of them.
    target = target.substr(0, target.find('#'));
    const auto query_start = target.find('?');
    if (target.substr(0, query_start) != "/callback") return error_reply(404);
    if (!is_top_level_navigation(head)) return error_reply(403);
    const std::string_view query =
        query_start == std::string_view::npos ? std::string_view() : target.substr(query_start + 1);
    std::optional<std::string> link, error, state;
    for (auto& [key, value] : url::parse_query(query)) {
      if (key == "link" && !link) link = std::move(value);
      if (key == "error" && !error) error = std::move(value);
      if (key == "state" && !state) state = std::move(value);
    }
    // A sign-in that sent a state takes only a callback that brings that state back: any web
    // page can send the browser here, and any local program can connect.
    if (!expected_state_.empty() && state != expected_state_) return error_reply(403);
    if (!result_) result_ = CallbackResult{link.value_or(""), error.value_or("")};
    return Reply{200, "text/html; charset=utf-8", kCallbackPage, false};
  }

  std::string expected_state_;
  std::optional<CallbackResult> result_;
};

// One client connection: its request head is read, then the answer written, then the server
// waits for the client to close first, so that no TIME_WAIT entry stays on the server's port.
struct Client {
  enum Phase { reading, answering, closing };

  Client(listen_socket::Connection c, Clock::time_point d)
      : connection(std::move(c)), deadline(d) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (phase == closing) --clients_closing_count;
  }

  listen_socket::Connection connection;
  Clock::time_point deadline;  // whole-request; then for the client's close
  Phase phase = reading;
  std::string head;
  std::size_t next_line = 0;  // where the next unread line of the head starts
  std::size_t request_line_end = std::string::npos;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string answer;
  std::size_t sent = 0;
  bool carries_the_callback = false;
};

// Reads what `client.head` holds so far; a reply once the head is whole or breaks a limit.
std::optional<Reply> read_head(Client& client, AuthHandler& handler) {
  std::string_view head = client.head;
  for (std::size_t end; (end = head.find('\n', client.next_line)) != std::string_view::npos;) {
    std::string_view line = head.substr(client.next_line, end - client.next_line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CR LF or a bare LF
    client.next_line = end + 1;
    if (client.request_line_end == std::string::npos) {
      if (line.size() > kMaxRequestLine) return error_reply(414);
      client.request_line_end = end;
      continue;
    }
    if (end - client.request_line_end > kMaxHeaderBlock) return error_reply(431);
    if (line.empty()) {
      RequestHead request{head.substr(0, client.request_line_end), std::move(client.headers)};
      if (!request.line.empty() && request.line.back() == '\r') request.line.remove_suffix(1);
      return handler.answer(request);
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a header: ignored
    client.headers.emplace_back(text_util::ascii_lower(std::string(line.substr(0, colon))),
                                std::string(line.substr(colon + 1)));
  }
  if (client.request_line_end == std::string::npos && head.size() > kMaxRequestLine) {
    return error_reply(414);
  }
  if (client.request_line_end != std::string::npos &&
      head.size() - client.request_line_end > kMaxHeaderBlock) {
    return error_reply(431);
  }
  return std::nullopt;
}

// Moves one client along as far as its socket allows; false once the client is done with.
bool serve_client(Client& client, AuthHandler& handler, Clock::time_point now,
                  std::chrono::milliseconds request_deadline) {
  char buffer[16384];
  if (client.phase == Client::reading) {
    const auto got = client.connection.receive(buffer, sizeof(buffer));
    if (got.kind == listen_socket::Io::would_block) return true;
    if (got.kind != listen_socket::Io::done) return false;  // gone before a whole head came
    client.head.append(buffer, got.bytes);
    const bool had_result = handler.result().has_value();
    const auto reply = read_head(client, handler);
    if (!reply) return true;
    client.carries_the_callback = !had_result && handler.result().has_value();
    client.answer = wire_form(*reply);
    client.head.clear();
    client.phase = Client::answering;
  }
  if (client.phase == Client::answering) {
    const auto put = client.connection.send(std::string_view(client.answer).substr(client.sent));
    if (put.kind == listen_socket::Io::would_block) return true;
    if (put.kind != listen_socket::Io::done) return false;
    client.sent += put.bytes;
    if (client.sent < client.answer.size()) return true;
    client.phase = Client::closing;
    ++clients_closing_count;
    client.deadline = now + request_deadline;
    return true;
  }
  // Closing: whatever the client still sends (the rest of an oversized request) is dropped
  // until it closes its side.
  for (;;) {
    const auto got = client.connection.receive(buffer, sizeof(buffer));
    if (got.kind == listen_socket::Io::would_block) return true;
    if (got.kind != listen_socket::Io::done) return false;
  }
}

int milliseconds_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace

struct CallbackServer::State {
  State(int port, std::string expected_state, Limits l)
      : listener(std::in_place, kLoopback, port), handler(std::move(expected_state)), limits(l) {}

  std::optional<listen_socket::Listener> listener;
  AuthHandler handler;
  Limits limits;
  std::list<Client> clients;
  Clock::time_point accept_rest_until{};

  // Takes what waits in the system's queue, so the queue never fills: a client the system
  // could not queue would try to connect again only seconds later, and then ever more seconds
  // apart, while idle connections hold the places. Past the limit the oldest connection, which
  // has had the longest to send its request, makes room.
  void accept_waiting(Clock::time_point now) {
    for (std::size_t taken = 0; taken < limits.max_connections; ++taken) {
      listen_socket::AcceptFailure why{};
      auto connection = listener->accept_one(why);
      if (connection) {
        clients.emplace_back(std::move(*connection), now + limits.request_deadline);
        if (clients.size() > limits.max_connections) {
          clients.front().connection.close_with_reset();
          clients.pop_front();
          ++evicted_count;
        }
        continue;
      }
      // The waiting connection stays queued and the socket readable: accepting rests instead
      // of trying again at once, for ever.
      if (why == listen_socket::AcceptFailure::out_of_descriptors) ++accept_failure_count;
      if (why != listen_socket::AcceptFailure::nothing_waiting) {
        accept_rest_until = now + limits.accept_rest;
      }
      return;
    }
  }

  // The loop of the serving thread: until the callback's page is answered or the time is up.
  std::optional<CallbackResult> serve(Clock::time_point give_up) {
    std::vector<listen_socket::Watch> watched;
    for (;;) {
      auto now = Clock::now();
      const bool answered = handler.result().has_value();
      const bool callback_open = std::any_of(
          clients.begin(), clients.end(), [](const Client& c) { return c.carries_the_callback; });
      if (answered && !callback_open) break;
      if (!answered && now >= give_up) break;

      const std::size_t before = clients.size();
      clients.remove_if([&](Client& c) {
        if (now < c.deadline) return false;
        c.connection.close_with_reset();
        return true;
      });

      // Once the callback came, no new connection is taken.
      const bool accepting = !answered && now >= accept_rest_until;
      watched.clear();
      if (accepting) watched.push_back({listener->socket(), true, false});
      Clock::time_point wake = answered ? Clock::time_point::max() : give_up;
      if (!accepting && accept_rest_until > now) wake = std::min(wake, accept_rest_until);
      for (const Client& c : clients) {
        const bool writing = c.phase == Client::answering;
        watched.push_back({c.connection.socket(), !writing, writing});
        wake = std::min(wake, c.deadline);
      }
      listen_socket::wait_ready(watched, milliseconds_until(wake, now));

      now = Clock::now();
      auto watch = watched.begin();
      const bool someone_waits = accepting && (watch++)->ready;
      for (auto c = clients.begin(); c != clients.end() && watch != watched.end(); ++watch) {
        if (watch->ready && !serve_client(*c, handler, now, limits.request_deadline)) {
          c = clients.erase(c);
        } else {
          ++c;
        }
      }
      // After the clients watched were served: accepting may drop the oldest of them.
      if (someone_waits && !handler.result()) accept_waiting(now);
      // A closed connection frees a descriptor: accepting need not rest any longer.
      if (clients.size() < before) accept_rest_until = {};
    }
    // A client still here has not finished: its connection ends with a reset.
    for (Client& c : clients) c.connection.close_with_reset();
    clients.clear();
    listener.reset();
    return handler.result();
  }
};

CallbackServer::CallbackServer(int port, std::string expected_state, Limits limits)
    : state_(std::make_unique<State>(port, std::move(expected_state), limits)) {}

CallbackServer::~CallbackServer() = default;

int CallbackServer::port() const {
  return state_->listener ? state_->listener->port() : 0;
}

CallbackResult CallbackServer::wait(double timeout_seconds) {
  if (!state_->listener) throw std::logic_error("the callback server has already waited");
  const auto give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(timeout_seconds));
  std::optional<CallbackResult> result;
  std::exception_ptr failure;
  std::thread serving([&] {
    listen_socket::name_this_thread(THREAD_NAME);
    try {
      result = state_->serve(give_up);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  serving.join();
  state_->clients.clear();
  state_->listener.reset();
  if (failure) std::rethrow_exception(failure);
  if (!result) throw std::runtime_error(TIMEOUT_MESSAGE);
  return *result;
}

CallbackResult wait_for_site_callback(int port, double timeout_seconds) {
  return wait_for_site_callback(port, timeout_seconds, [](int) {});
}

CallbackResult wait_for_site_callback(int port, double timeout_seconds,
                                      const std::function<void(int bound_port)>& on_listening) {
  CallbackServer server(port);
  on_listening(server.port());
  return server.wait(timeout_seconds);
}

std::size_t detail::accept_failures() {
  return accept_failure_count.load();
}

std::size_t detail::clients_closing() {
  return clients_closing_count.load();
}

std::size_t detail::connections_evicted() {
  return evicted_count.load();
}

}  // namespace panel_auth_server
