// The transport on libcurl.
#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace http {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw TransportError("libcurl could not be initialised");
    }
  });
}

// One connection cache (with DNS answers and TLS sessions) for the whole process, so that a
// request to a host reuses a connection that an earlier request left open instead of paying for
// a new TCP and TLS handshake. Each request still has its own easy handle and options; libcurl
// only reuses a connection whose TLS settings match the request's. libcurl takes these locks
// around every use of the cache. Immortal: detached threads may send until the process ends.
void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  static_cast<std::mutex*>(locks)[data].lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* locks) {
  static_cast<std::mutex*>(locks)[data].unlock();
}

CURLSH* shared_connection_cache() {
  static std::mutex* const locks = new std::mutex[CURL_LOCK_DATA_LAST];
  static CURLSH* const share = [] {
    init_curl_once();
    CURLSH* made = curl_share_init();
    if (made == nullptr || curl_share_setopt(made, CURLSHOPT_LOCKFUNC, lock_shared) != CURLSHE_OK ||
        curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, unlock_shared) != CURLSHE_OK ||
        curl_share_setopt(made, CURLSHOPT_USERDATA, locks) != CURLSHE_OK ||
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      throw TransportError("libcurl could not make the shared connection cache");
    }
    return made;
  }();
  return share;
}

// A header line for libcurl. "Name:" alone would remove the header, so an empty value is
// written as "Name;", which libcurl sends as "Name:" with nothing after it.
std::string header_line(const std::string& name, const std::string& value) {
  detail::check_header(name, value);
  return value.empty() ? name + ";" : name + ": " + value;
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) throw TransportError("out of memory building request headers");
    list = next;
  }
};

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

// What the libcurl callbacks fill in while one transfer runs.
struct Transfer {
  CURL* handle = nullptr;
  Response response;
  const BodySink* sink = nullptr;
  std::exception_ptr sink_failure;
  const Request* request = nullptr;
  std::uint64_t body_bytes = 0;  // decoded bytes taken so far, by the sink or into memory
  std::optional<std::uint64_t> limit_passed;  // the limit that stopped the transfer
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim answer or a redirect came before; keep only the last one.
    transfer->response.headers.clear();
    transfer->response.reason.clear();
    const auto first_space = line.find(' ');
    const auto second_space =
        first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (second_space != std::string_view::npos) {
      transfer->response.reason = values::trimmed(line.substr(second_space + 1));
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                            values::trimmed(line.substr(colon + 1)));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  // The body of a failed status explains the failure: keep it for the caller.
  const bool in_memory = transfer->sink == nullptr || !*transfer->sink || status >= 400;
  const std::uint64_t limit = detail::body_limit(*transfer->request, in_memory);
  if (length > limit - std::min(limit, transfer->body_bytes)) {
    transfer->limit_passed = limit;
    return 0;  // aborts the transfer before anything more is kept
  }
  transfer->body_bytes += length;
  if (in_memory) {
    transfer->response.body.append(data, length);
    return length;
  }
  try {
    (*transfer->sink)(std::string_view(data, length));
  } catch (...) {
    transfer->sink_failure = std::current_exception();
    return 0;  // aborts the transfer
  }
  return length;
}

template <typename Value>
void set(CURL* handle, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) {
    throw TransportError(std::string("libcurl option refused: ") + curl_easy_strerror(code));
  }
}

long whole_seconds_at_least_one(std::chrono::milliseconds timeout) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
  return static_cast<long>(std::max<std::int64_t>(1, seconds));
}

}  // namespace

Response Client::send(Request request) const {
  detail::check_redirects_keep_headers_home(options_, request);
  init_curl_once();
  EasyHandle easy;
  if (easy.handle == nullptr) throw TransportError("libcurl could not make a request handle");
  CURL* h = easy.handle;

  const Headers all = detail::merged_headers(options_.standing_headers, request.headers);
  CurlSlist header_list;
  for (const auto& [name, value] : all) header_list.add(header_line(name, value));
  // libcurl's own additions that a plain client would not send.
  if (!detail::has_header(all, "Expect")) header_list.add("Expect:");
  if (!request.body && !detail::has_header(all, "Content-Type")) header_list.add("Content-Type:");

  Transfer transfer;
  transfer.handle = h;
  transfer.sink = request.sink ? &request.sink : nullptr;
  transfer.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  set(h, CURLOPT_URL, request.url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirects_https_only ? "https" : "http,https");
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_ERRORBUFFER, error_buffer);
  set(h, CURLOPT_SHARE, shared_connection_cache());
  set(h, CURLOPT_HTTPHEADER, header_list.list);
  set(h, CURLOPT_ACCEPT_ENCODING, "");
  if (!options_.user_agent.empty()) set(h, CURLOPT_USERAGENT, options_.user_agent.c_str());

  if (request.method == "GET") {
    set(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      // libcurl reads the body during the transfer: point it at the request's own storage.
      if (!request.body) request.body.emplace();
      set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      set(h, CURLOPT_POSTFIELDS, request.body->data());
    }
  }

  // Bounds connecting and every stall, not the whole exchange.
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(h, CURLOPT_LOW_SPEED_TIME, whole_seconds_at_least_one(request.timeout));

  set(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (request.follow_redirects) set(h, CURLOPT_MAXREDIRS, 30L);

  const bool verify = request.verify_tls.value_or(options_.verify_tls);
  set(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  set(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  const std::string& ca_file = request.ca_file.empty() ? options_.ca_file : request.ca_file;
  if (!ca_file.empty()) set(h, CURLOPT_CAINFO, ca_file.c_str());

  set(h, CURLOPT_HEADERFUNCTION, on_header);
  set(h, CURLOPT_HEADERDATA, &transfer);
  set(h, CURLOPT_WRITEFUNCTION, on_body);
  set(h, CURLOPT_WRITEDATA, &transfer);

  detail::notify_observer(request, all);
  const CURLcode code = curl_easy_perform(h);
  if (transfer.sink_failure) std::rethrow_exception(transfer.sink_failure);
  if (transfer.limit_passed) throw detail::body_too_large(request, *transfer.limit_passed);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && request.follow_redirects &&
      request.redirects_https_only) {
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &next);
    throw detail::insecure_redirect(request, next != nullptr ? next : "");
  }
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    throw TransportError(request.method + " " + request.url + " failed: " + detail);
  }

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  transfer.response.url = effective != nullptr ? effective : request.url;
  if (transfer.response.reason.empty()) {
    transfer.response.reason = standard_reason(transfer.response.status);
  }
  return std::move(transfer.response);
}

}  // namespace http
