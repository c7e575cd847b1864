// HTTP client on libcurl (Linux) or WinHTTP (Windows). Every request uses a handle of its own, so
// any number of requests run at once without waiting for each other. Connections that requests
// leave open are kept in one process-wide cache and reused by later requests to the same host.
//
//   http::Client bot({{"X-Admin-Token", token}});
//   http::Response r = bot.send(http::Request::make("GET", url));
//   r.raise_for_status();            // "HTTP error 404 Not Found for http://..."
//   Json answer = http::parse_json(r.body, r.url);
//
// A time-out bounds connecting and each wait for data (a stall), never the whole exchange, so
// a long download that keeps moving is never cut off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/values.h"

namespace http {

// Header name and value pairs, in the order they are sent. Names compare without letter case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Receives the body of a successful answer piece by piece as it arrives. A throw aborts the
// transfer and reaches the caller of send().
using BodySink = std::function<void(std::string_view chunk)>;

inline constexpr std::chrono::seconds DEFAULT_TIMEOUT{20};

// The most bytes of an answer body held in memory, counted after any content encoding is undone.
inline constexpr std::uint64_t MAX_BODY_BYTES = 64ull * 1024 * 1024;

struct Request {
  std::string method = "GET";  // GET, POST, PUT, DELETE (any token is passed on)
  std::string url;
  Headers headers;                  // replace standing headers of the same name
  std::optional<std::string> body;  // none: no body at all (a POST then sends zero bytes)
  std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;
  bool follow_redirects = false;      // http and https targets only
  bool redirects_https_only = false;  // when following: a hop to any other scheme fails
  std::optional<bool> verify_tls;     // unset: the client's setting
  std::string ca_file;                // extra certificate authority to trust (PEM); empty: none
  BodySink sink;                      // unset: the body is collected in Response::body
  // The most decoded body bytes accepted; one more stops the transfer with BodyTooLargeError.
  // A body held in memory (no sink, or the body of a failed status) never passes
  // MAX_BODY_BYTES, whatever this says.
  std::uint64_t max_body_bytes = MAX_BODY_BYTES;

  static Request make(std::string method, std::string url);
  // Sets the body to the compact JSON text of `value` and Content-Type to application/json.
  Request& json(const Json& value);
  Request& header(std::string name, std::string value);
};

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase, or the standard one for the code
  Headers headers;     // of the final answer (after redirects)
  std::string body;    // the whole body, unless a sink took it (a failed status is kept here)
  std::string url;     // the address that answered last

  // The first header of that name (any letter case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Throws StatusError for a status of 400 or more.
  void raise_for_status() const;
  // Throws StatusError for a redirect (3xx) too: to a client that follows none, a redirect is
  // never an answer.
  void raise_for_status_or_redirect() const;
  bool is_redirect() const { return status >= 300 && status < 400; }
};

// An answer with a status of 400 or more, or a redirect that was not followed. Its text names
// the status, the reason, the address and, for a redirect, the Location it pointed to.
class StatusError : public std::runtime_error {
 public:
  explicit StatusError(const Response& response);
  long status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  long status_;
  std::string body_;
};

// The request never got a complete answer: no connection, a time-out, a TLS failure, ...
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer's body passed its limit; the transfer was stopped there.
class BodyTooLargeError : public TransportError {
 public:
  using TransportError::TransportError;
};

// A followed redirect pointed at an address that is not https, and only https was allowed.
class InsecureRedirectError : public TransportError {
 public:
  using TransportError::TransportError;
};

struct ClientOptions {
  // Sent with every request; an empty value is sent as empty. They are meant for the one host
  // the client talks to (tokens), so such a client follows no redirect: libcurl would carry them
  // to any host a Location names. A following request on it throws TransportError unsent.
  Headers standing_headers;
  bool verify_tls = true;
  std::string ca_file;
  std::string user_agent;  // empty: libcurl's own
};

// Standing settings for requests. Immutable after construction, so one client serves any
// number of threads at once.
class Client {
 public:
  Client() = default;
  explicit Client(ClientOptions options);

  // Performs the request and returns the answer whatever its status; throws TransportError.
  Response send(Request request) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// Decodes a JSON body; a body that is not JSON throws with the JSON reader's text, naming the
// address it came from.
Json parse_json(const std::string& body, const std::string& url);

// The standard reason phrase of a status code ("Not Found"), or "" for an unknown code.
std::string_view standard_reason(long status);

namespace detail {

// Sees every request just before it goes out (tests check the time-outs and headers that the
// transport was given). Pass nullptr to stop observing.
using RequestObserver = std::function<void(const Request& request, const Headers& all_headers)>;
void observe_requests(RequestObserver observer);

// Shared by the transports (libcurl | WinHTTP).
bool same_name(std::string_view a, std::string_view b);
void notify_observer(const Request& request, const Headers& headers);
// Throws TransportError, before anything is sent, for a request that would follow redirects
// while the client has standing headers.
void check_redirects_keep_headers_home(const ClientOptions& options, const Request& request);
// Throws TransportError for a header that holds a line break or has no valid name.
void check_header(const std::string& name, const std::string& value);
// The standing headers that the request's own do not replace, then the request's own.
Headers merged_headers(const Headers& standing, const Headers& own);
bool has_header(const Headers& headers, std::string_view name);
// "64 MiB", "4 GiB", or the exact count in bytes.
std::string size_text(std::uint64_t bytes);
// The limit on a body: one held in memory never passes MAX_BODY_BYTES.
std::uint64_t body_limit(const Request& request, bool in_memory);
// The failure texts both transports give.
BodyTooLargeError body_too_large(const Request& request, std::uint64_t limit);
InsecureRedirectError insecure_redirect(const Request& request, const std::string& next);

}  // namespace detail

}  // namespace http
