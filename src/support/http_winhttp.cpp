// The transport on WinHTTP: one request handle per request; connections are pooled by the
// process's sessions (one per user agent), so calls never wait for each other.
#include <windows.h>

#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "support/http.h"
#include "support/utf16.h"

namespace http {

namespace {

constexpr DWORD kMaxRedirects = 30;
constexpr DWORD kReadChunk = 65536;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// The system's text for a WinHTTP error (its messages live in winhttp.dll).
std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    if (!text.empty()) return utf16::to_utf8(text) + " (" + std::to_string(code) + ")";
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
        return "the operation timed out (12002)";
      case ERROR_WINHTTP_CANNOT_CONNECT:
        return "could not connect to the server (12029)";
      case ERROR_WINHTTP_SECURE_FAILURE:
        return "the server's certificate is not trusted (12175)";
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "the server name could not be resolved (12007)";
      case ERROR_WINHTTP_CONNECTION_ERROR:
        return "the connection was reset (12030)";
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return "the address's scheme is not http or https (12006)";
      case ERROR_WINHTTP_INVALID_URL:
        return "the address is not valid (12005)";
      default:
        return "WinHTTP error " + std::to_string(code);
    }
  }
  return utf16::error_text(code);
}

// One session per user agent, opened on first use and kept for the life of the process
// (detached threads may still use it). A session handle serves any number of threads.
HINTERNET session_for(const std::string& user_agent) {
  static std::mutex mutex;
  static auto* sessions = new std::map<std::string, HINTERNET>();
  std::lock_guard<std::mutex> lock(mutex);
  if (auto found = sessions->find(user_agent); found != sessions->end()) return found->second;
  const std::wstring agent = utf16::from_utf8(user_agent.empty() ? "korvan-panel" : user_agent);
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    // Older systems lack the automatic proxy setting.
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr) {
    throw TransportError("WinHTTP could not be opened: " + winhttp_error_text(GetLastError()));
  }
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
    DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12, sizeof(tls12));
  }
  sessions->emplace(user_agent, session);
  return session;
}

struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path_and_query;
};

Address split_address(const std::string& text, const Request& request) {
  const std::wstring url = utf16::from_utf8(text);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    throw TransportError(request.method + " " + request.url +
                         " failed: " + winhttp_error_text(GetLastError()));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    throw TransportError(request.method + " " + request.url +
                         " failed: " + winhttp_error_text(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  }
  Address address;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  address.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  address.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (address.path_and_query.empty()) address.path_and_query = L"/";
  return address;
}

void set_option(HINTERNET handle, DWORD option, DWORD value) {
  WinHttpSetOption(handle, option, &value, sizeof(value));
}

std::wstring query_text(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return L"";
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return L"";
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

// The final answer's headers from its raw header block (status line first).
Headers parse_headers(const std::string& raw) {
  Headers headers;
  std::size_t start = raw.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = raw.find("\r\n", start);
    const std::string_view line(raw.data() + start,
                                (end == std::string::npos ? raw.size() : end) - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(std::string(line.substr(0, colon)),
                           values::trimmed(line.substr(colon + 1)));
    }
    start = end;
  }
  return headers;
}

// Status codes whose Location is followed, as libcurl does; other 3xx answers are final.
bool followed_status(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials of the first address never travel to another one.
bool carries_credentials(const std::string& name) {
  return detail::same_name(name, "Authorization") || detail::same_name(name, "Cookie");
}

std::wstring header_block_for(const Headers& headers, bool same_origin) {
  std::wstring block;
  for (const auto& [name, value] : headers) {
    if (!same_origin && carries_credentials(name)) continue;
    block += utf16::from_utf8(name + ": " + value) + L"\r\n";
  }
  return block;
}

// The absolute address a redirect's Location names, relative to the address that answered.
std::string resolve_location(const std::string& base, const std::string& location) {
  const std::wstring wide_base = utf16::from_utf8(base);
  const std::wstring relative = utf16::from_utf8(location);
  std::wstring combined(wide_base.size() + relative.size() + 256, L'\0');
  DWORD length = static_cast<DWORD>(combined.size());
  HRESULT result = UrlCombineW(wide_base.c_str(), relative.c_str(), combined.data(), &length, 0);
  if (result == E_POINTER) {  // `length` now holds the size needed
    combined.assign(length + 1, L'\0');
    length = static_cast<DWORD>(combined.size());
    result = UrlCombineW(wide_base.c_str(), relative.c_str(), combined.data(), &length, 0);
  }
  if (FAILED(result)) return location;
  combined.resize(length);
  return utf16::to_utf8(combined);
}

std::string origin_of(const Address& address) {
  return (address.secure ? "https://" : "http://") + utf16::to_utf8(address.host) + ":" +
         std::to_string(address.port);
}

// One request and its answer's headers; the handles close with it.
struct Exchange {
  Internet connection;
  Internet request;
};

// Reads a redirect's own short body to its end, so that its connection is left clean for reuse.
void discard_body(HINTERNET h) {
  constexpr DWORD kMostDiscarded = 1 << 20;
  char chunk[4096];
  DWORD total = 0;
  DWORD got = 0;
  while (total < kMostDiscarded && WinHttpReadData(h, chunk, sizeof chunk, &got) && got > 0) {
    total += got;
  }
}

// The final answer's body: into the caller's sink for a success when it has one, else into the
// response, within the request's limit.
template <typename Failure>
void read_body(HINTERNET h, const Request& request, const std::string& method, Response& response,
               const Failure& failure) {
  if (method == "HEAD") return;
  // The body of a failed status explains the failure: keep it for the caller.
  const bool to_sink = request.sink && response.status < 400;
  const std::uint64_t limit = detail::body_limit(request, !to_sink);
  std::uint64_t taken = 0;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(h, chunk.data(), kReadChunk, &got)) throw failure(GetLastError());
    if (got == 0) break;
    if (got > limit - std::min(limit, taken)) throw detail::body_too_large(request, limit);
    taken += got;
    const std::string_view piece(chunk.data(), got);
    if (to_sink) {
      request.sink(piece);  // a throw aborts the transfer: the handles close on the way out
    } else {
      response.body.append(piece);
    }
  }
}

}  // namespace

Response Client::send(Request request) const {
  const auto failure = [&request](DWORD code) {
    return TransportError(request.method + " " + request.url +
                          " failed: " + winhttp_error_text(code));
  };
  detail::check_redirects_keep_headers_home(options_, request);
  const std::string& ca_file = request.ca_file.empty() ? options_.ca_file : request.ca_file;
  if (!ca_file.empty()) {
    // WinHTTP trusts only the system's stores; a test authority goes into the current user's
    // Root store instead.
    throw TransportError(request.method + " " + request.url +
                         " failed: an extra certificate authority file is not supported by "
                         "WinHTTP (" +
                         ca_file + ")");
  }
  const Headers all = detail::merged_headers(options_.standing_headers, request.headers);
  for (const auto& [name, value] : all) detail::check_header(name, value);
  HINTERNET session = session_for(options_.user_agent);
  // Bounds resolving, connecting, sending and every wait for data; never the whole exchange.
  const int timeout_ms = static_cast<int>(std::max<std::int64_t>(1, request.timeout.count()));
  const bool verify_tls = request.verify_tls.value_or(options_.verify_tls);

  // Redirects are followed here, hop by hop, rather than by WinHTTP: every address is checked
  // before it is contacted, and the final one is known.
  std::string url = request.url;
  std::string method = request.method;
  bool with_body = request.body.has_value() || request.method == "POST";
  const std::string first_origin = origin_of(split_address(url, request));
  detail::notify_observer(request, all);
  for (DWORD hops = 0;; ++hops) {
    const Address address = split_address(url, request);
    const std::wstring header_block = header_block_for(all, origin_of(address) == first_origin);
    Exchange exchange;
    exchange.connection.reset(WinHttpConnect(session, address.host.c_str(), address.port, 0));
    if (!exchange.connection) throw failure(GetLastError());
    const std::wstring wide_method = utf16::from_utf8(method);
    exchange.request.reset(WinHttpOpenRequest(exchange.connection.get(), wide_method.c_str(),
                                              address.path_and_query.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              address.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!exchange.request) throw failure(GetLastError());
    HINTERNET h = exchange.request.get();
    WinHttpSetTimeouts(h, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
    // The wait for the answer's headers has a time-out of its own (90 s by default; none in
    // Wine), which WinHttpSetTimeouts leaves alone.
    set_option(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(timeout_ms));
    set_option(h, WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_ALL);
    set_option(h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    if (!verify_tls) {
      set_option(h, WINHTTP_OPTION_SECURITY_FLAGS,
                 SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE);
    }

    const std::string body = with_body ? request.body.value_or("") : std::string();
    if (!WinHttpSendRequest(
            h, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
            static_cast<DWORD>(header_block.size()),
            body.empty() ? nullptr : const_cast<char*>(body.data()),
            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
        !WinHttpReceiveResponse(h, nullptr)) {
      throw failure(GetLastError());
    }

    DWORD status = 0;
    DWORD status_bytes = sizeof(status);
    WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_bytes,
                        WINHTTP_NO_HEADER_INDEX);
    Response response;
    response.status = static_cast<long>(status);
    response.headers = parse_headers(utf16::to_utf8(query_text(h, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
    const std::string location = response.header("Location").value_or("");
    if (request.follow_redirects && followed_status(status) && !location.empty()) {
      discard_body(h);
      if (hops == kMaxRedirects) {
        throw TransportError(request.method + " " + request.url + " failed: more than " +
                             std::to_string(kMaxRedirects) + " redirects");
      }
      const std::string next = resolve_location(url, location);
      const bool to_https = next.rfind("https:", 0) == 0;
      if (request.redirects_https_only && !to_https) throw detail::insecure_redirect(request, next);
      if (!to_https && next.rfind("http:", 0) != 0) {
        throw TransportError(request.method + " " + request.url + " failed: redirected to " + next +
                             ", which is not an http or https address");
      }
      // As browsers and libcurl do: a 303, or a 301/302 after a POST, continues with a GET.
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        if (method != "HEAD") method = "GET";
        with_body = false;
      }
      url = next;
      continue;
    }

    response.url = url;
    response.reason = values::trimmed(utf16::to_utf8(query_text(h, WINHTTP_QUERY_STATUS_TEXT)));
    if (response.reason.empty()) response.reason = standard_reason(response.status);
    read_body(h, request, method, response, failure);
    return response;
  }
}

}  // namespace http
