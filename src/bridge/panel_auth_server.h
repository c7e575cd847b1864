// The login callback server: a small HTTP server on the loopback address that waits for the
// maker's web site to send the browser back with a sign-in link (or an error text).
//
//   panel_auth_server::CallbackServer server(CALLBACK_PORT, state);  // listens, or throws
//   open the sign-in page ...;
//   const CallbackResult result = server.wait();                    // or throws TIMEOUT_MESSAGE
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace panel_auth_server {

inline constexpr int CALLBACK_PORT = 9876;
inline constexpr double CALLBACK_TIMEOUT_SEC = 180.0;
inline constexpr const char* THREAD_NAME = "veltrin-auth-cb";
inline constexpr const char* TIMEOUT_MESSAGE = "Время ожидания входа истекло";

// What the callback carried: each text empty when the callback did not carry it.
struct CallbackResult {
  std::string link;
  std::string error;
};

// Bounds on what clients may hold: the defaults serve a browser; tests make them small.
struct Limits {
  // From connecting to the end of the request head, line and headers together; and again
  // from the end of the answer to the client's close.
  std::chrono::milliseconds request_deadline{5000};
  // Connections served at once; a newer one past these ends the oldest.
  std::size_t max_connections = 32;
  // How long accepting rests after the system ran out of descriptors (a connection that
  // closes ends the rest sooner).
  std::chrono::milliseconds accept_rest{250};
};

// Serves GET /callback on 127.0.0.1, all connections at once on one thread. A request marked by
// the browser as anything but a top-level navigation is refused (403), and so is a callback
// whose first `state` is missing or differs from the expected one when there is one; the wait
// goes on after a refusal.
class CallbackServer {
 public:
  // Listens at once: port 0 binds any free port. Throws std::runtime_error
  // "cannot listen on 127.0.0.1:<port>: <the system's reason>".
  explicit CallbackServer(int port = CALLBACK_PORT, std::string expected_state = "",
                          Limits limits = {});
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;
  ~CallbackServer();

  int port() const;
  // Serves on the thread THREAD_NAME until a callback comes and its page is answered, or until
  // `timeout_seconds` pass (throws TIMEOUT_MESSAGE). On every way out the listening socket and
  // every connection are closed, so the port can be bound again at once. Call it once.
  CallbackResult wait(double timeout_seconds = CALLBACK_TIMEOUT_SEC);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A server on `port` waited for at once; `on_listening` learns the bound port once it listens:
// port 0 binds any free port, so that tests never pick a port that something else may take.
CallbackResult wait_for_site_callback(int port = CALLBACK_PORT,
                                      double timeout_seconds = CALLBACK_TIMEOUT_SEC);
CallbackResult wait_for_site_callback(int port, double timeout_seconds,
                                      const std::function<void(int bound_port)>& on_listening);

namespace detail {
// How often accepting failed because descriptors ran out, in this process.
std::size_t accept_failures();
// Connections answered whose client has not closed yet, in this process.
std::size_t clients_closing();
// Connections ended to make room for a newer one, in this process.
std::size_t connections_evicted();
}  // namespace detail

}  // namespace panel_auth_server
