// The transport on WinHTTP: one request handle per request; connections are pooled by the
// process's sessions (one per user agent), so calls never wait for each other.
#include <windows.h>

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

Address split_address(const Request& request) {
  const std::wstring url = utf16::from_utf8(request.url);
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

std::string final_url(HINTERNET request, const std::string& fallback) {
  DWORD bytes = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &bytes);
  if (bytes == 0) return fallback;
  std::wstring url(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &bytes)) return fallback;
  url.resize(bytes / sizeof(wchar_t));
  while (!url.empty() && url.back() == L'\0') url.pop_back();
  return url.empty() ? fallback : utf16::to_utf8(url);
}

}  // namespace

Response Client::send(Request request) const {
  const auto failure = [&request](DWORD code) {
    return TransportError(request.method + " " + request.url +
                          " failed: " + winhttp_error_text(code));
  };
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
  std::wstring header_block;
  for (const auto& [name, value] : all) {
    detail::check_header(name, value);
    header_block += utf16::from_utf8(name + ": " + value) + L"\r\n";
  }

  const Address address = split_address(request);
  HINTERNET session = session_for(options_.user_agent);
  Internet connection(WinHttpConnect(session, address.host.c_str(), address.port, 0));
  if (!connection) throw failure(GetLastError());
  const std::wstring method = utf16::from_utf8(request.method);
  Internet handle(WinHttpOpenRequest(
      connection.get(), method.c_str(), address.path_and_query.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, address.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) throw failure(GetLastError());
  HINTERNET h = handle.get();

  // Bounds resolving, connecting, sending and every wait for data; never the whole exchange.
  const int timeout_ms = static_cast<int>(std::max<std::int64_t>(1, request.timeout.count()));
  WinHttpSetTimeouts(h, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  set_option(h, WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_ALL);
  const bool starts_secure = address.secure;
  if (request.follow_redirects && (starts_secure || !request.redirects_https_only)) {
    // https to http is never followed: a redirect never lowers the transport's protection. The
    // unfollowed answer is checked below.
    set_option(h, WINHTTP_OPTION_REDIRECT_POLICY,
               WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP);
    set_option(h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, kMaxRedirects);
  } else {
    set_option(h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  }
  if (!request.verify_tls.value_or(options_.verify_tls)) {
    set_option(h, WINHTTP_OPTION_SECURITY_FLAGS,
               SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE);
  }

  detail::notify_observer(request, all);
  const bool with_body = request.body.has_value() || request.method == "POST";
  const std::string body = request.body.value_or("");
  if (!WinHttpSendRequest(
          h, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
          static_cast<DWORD>(header_block.size()),
          with_body && !body.empty() ? const_cast<char*>(body.data()) : nullptr,
          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(h, nullptr)) {
    throw failure(GetLastError());
  }

  Response response;
  DWORD status = 0;
  DWORD status_bytes = sizeof(status);
  WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_bytes,
                      WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<long>(status);
  response.reason = values::trimmed(utf16::to_utf8(query_text(h, WINHTTP_QUERY_STATUS_TEXT)));
  if (response.reason.empty()) response.reason = standard_reason(response.status);
  response.headers = parse_headers(utf16::to_utf8(query_text(h, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
  response.url = final_url(h, request.url);

  if (request.follow_redirects && request.redirects_https_only && response.is_redirect()) {
    // Only a hop to http stops a redirect from an https address (and any hop from an http one).
    const std::string location = response.header("Location").value_or("");
    const auto scheme_end = location.find(':');
    const bool relative = scheme_end == std::string::npos ||
                          location.find_first_of("/?#") < scheme_end;  // keeps the https scheme
    const bool to_https = relative ? starts_secure : location.rfind("https:", 0) == 0;
    if (!to_https || !starts_secure) throw detail::insecure_redirect(request, location);
  }

  // The body of a failed status explains the failure: keep it for the caller.
  const bool to_sink = request.sink && response.status < 400;
  const std::uint64_t limit = detail::body_limit(request, !to_sink);
  std::uint64_t taken = 0;
  if (request.method != "HEAD") {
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
  return response;
}

}  // namespace http
