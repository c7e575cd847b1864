// The login callback server: a small HTTP server on the loopback address that waits for the
// maker's web site to send the browser back with a sign-in link (or an error text).
#pragma once

#include <functional>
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

// Serves GET /callback on 127.0.0.1:`port` until a callback comes or `timeout_seconds` pass.
// Throws TIMEOUT_MESSAGE on time-out, and the system's text when the port cannot be bound.
// On every way out the server is shut down (a request being answered is answered in full) and
// its listening socket is closed, so the port can be bound again at once.
CallbackResult wait_for_site_callback(int port = CALLBACK_PORT,
                                      double timeout_seconds = CALLBACK_TIMEOUT_SEC);
// The same, and `on_listening` learns the bound port once the server listens: port 0 binds any
// free port, so that tests never pick a port that something else may take first.
CallbackResult wait_for_site_callback(int port, double timeout_seconds,
                                      const std::function<void(int bound_port)>& on_listening);

}  // namespace panel_auth_server
