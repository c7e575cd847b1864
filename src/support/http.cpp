/*
 * Holds the parts of the HTTP client that do not depend on a transport: building requests, reading
 * answers, and the checks, limits and failure texts that both versions of send() share. A send()
 * first refuses redirects combined with standing headers, then merges and checks the headers,
 * tells the observer, and applies the body limit while reading. The answer comes back whatever its
 * status, so a caller uses the raise methods to turn a bad one into StatusError before decoding
 * the body with parse_json. The observer pointer is the one mutable global here, and its mutex
 * guards it.
 */
#include "support/http.h"
#include "support/text.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace http {

namespace {

std::mutex observer_mutex;
detail::RequestObserver* observer = nullptr;  // leaked on replace: detached threads may hold it

}  // namespace

namespace detail {

bool same_name(std::string_view a, std::string_view b) {
  return text_util::same_ignoring_ascii_case(a, b);
}

void notify_observer(const Request& request, const Headers& headers) {
  // The observer is copied under the lock and called after the lock is released, so a slow one
  // holds up no other request and one that calls observe_requests does not deadlock.
  RequestObserver current;
  {
    std::lock_guard<std::mutex> lock(observer_mutex);
    if (observer != nullptr) current = *observer;
  }
  if (current) current(request, headers);
}

void check_redirects_keep_headers_home(const ClientOptions& options, const Request& request) {
  // Only standing headers count: a request's own headers do not stop it from following redirects.
  if (request.follow_redirects && !options.standing_headers.empty()) {
    throw TransportError(request.method + " " + request.url +
                         " refused: a client with standing headers follows no redirect, so "
                         "they never reach another host");
  }
}

void check_header(const std::string& name, const std::string& value) {
  // A CR or LF would end the header line early and turn the rest into further headers; a NUL would
  // cut the text short wherever it is passed on as a C string.
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  if (std::any_of(name.begin(), name.end(), bad) || std::any_of(value.begin(), value.end(), bad) ||
      name.find(':') != std::string::npos || name.empty()) {
    throw TransportError("header " + name + " holds a line break or is not a valid name");
  }
}

// Standing A: 1 and B: 2 with own a: 3 give B: 2, then a: 3. Duplicates among the request's own
// headers all stay.
Headers merged_headers(const Headers& standing, const Headers& own) {
  Headers all;
  for (const auto& [name, value] : standing) {
    const bool replaced = std::any_of(
        own.begin(), own.end(), [&](const auto& h) { return detail::same_name(h.first, name); });
    if (!replaced) all.emplace_back(name, value);
  }
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return detail::same_name(h.first, name); });
}

// A unit is used only when it divides the count exactly, so no limit is rounded: 67108864 gives
// "64 MiB", 1.5 GiB gives "1536 MiB", and 1048577 gives "1048577 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mib = 1024 * 1024;
  if (bytes >= 1024 * mib && bytes % (1024 * mib) == 0) {
    return std::to_string(bytes / (1024 * mib)) + " GiB";
  }
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::uint64_t body_limit(const Request& request, bool in_memory) {
  // A request can lower the in-memory cap but not raise it; with a sink its own limit stands,
  // however large.
  return in_memory ? std::min(request.max_body_bytes, MAX_BODY_BYTES) : request.max_body_bytes;
}

BodyTooLargeError body_too_large(const Request& request, std::uint64_t limit) {
  return BodyTooLargeError("the answer of " + request.url + " is larger than " + size_text(limit) +
                           "; the transfer was stopped");
}

InsecureRedirectError insecure_redirect(const Request& request, const std::string& next) {
  return InsecureRedirectError(request.method + " " + request.url + " was redirected to " +
                               (next.empty() ? "another address" : next) +
                               ", but only https is allowed");
}

void observe_requests(RequestObserver next) {
  std::lock_guard<std::mutex> lock(observer_mutex);
  // An empty function is stored as a null pointer, which notify_observer takes as nobody watching.
  observer = next ? new RequestObserver(std::move(next)) : nullptr;
}

}  // namespace detail

Request Request::make(std::string method, std::string url) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

Request& Request::json(const Json& value) {
  body = value.dump();
  // Earlier Content-Type headers go first, in any letter case, so that one is left. erase()
  // returns the next element, so the loop must not step again after it.
  for (auto it = headers.begin(); it != headers.end();) {
    it = detail::same_name(it->first, "Content-Type") ? headers.erase(it) : it + 1;
  }
  headers.emplace_back("Content-Type", "application/json");
  return *this;
}

Request& Request::header(std::string name, std::string value) {
  // Appends without replacing: a name added twice is kept twice.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (detail::same_name(key, name)) return value;
  }
  return std::nullopt;
}

void Response::raise_for_status() const {
  if (status >= 400) throw StatusError(*this);
}

void Response::raise_for_status_or_redirect() const {
  if (status >= 400 || is_redirect()) throw StatusError(*this);
}

namespace {

std::string status_text(const Response& response) {
  std::string text = "HTTP error " + std::to_string(response.status);
  // HTTP/2 answers carry no reason phrase, so the standard one fills in; for an unknown code the
  // text goes straight from the number to the address.
  const std::string reason =
      response.reason.empty() ? std::string(standard_reason(response.status)) : response.reason;
  if (!reason.empty()) text += " " + reason;
  text += " for " + response.url;
  if (response.is_redirect()) {
    const auto location = response.header("Location");
    text += location ? " (Location: " + *location + ")" : " (no Location)";
  }
  return text;
}

}  // namespace

StatusError::StatusError(const Response& response)
    : std::runtime_error(status_text(response)), status_(response.status), body_(response.body) {}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Json parse_json(const std::string& body, const std::string& url) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    // Callers get a runtime_error that names the address, not the JSON library's own exception
    // type.
    throw std::runtime_error("answer of " + url + " is not JSON: " + e.what());
  }
}

std::string_view standard_reason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace http
