/*
 * Sends JSON requests to one server over a shared HTTP client and hands the decoded answers back.
 * The public methods only build a path, query and body; the sending happens in two functions, one
 * for administrator calls and one that adds the session header and turns failures into texts for
 * the user. Base address, device id and client options are fixed at construction, so the session
 * token is the one piece of client state that changes, under its own mutex. List and log calls
 * then take a single field out of the answer, with an empty fallback.
 */
#include "server/api_client.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "support/text.h"
#include "support/url.h"

namespace api_client::detail {

namespace {

// The server's own error text: `error` if set, else `message` if set, trimmed; else "".
std::string server_error_text(const std::string& body) {
  // Parsing without exceptions gives a discarded value for an HTML page or cut-off text; that is
  // not an object, so it counts as no server text.
  const Json answer = Json::parse(body, nullptr, false);
  if (!answer.is_object()) return "";
  // The order matters: {"error": null, "message": "x"} gives "x", but a set `error` ends the
  // search even if trimming leaves it empty.
  for (const char* key : {"error", "message"}) {
    const auto it = answer.find(key);
    if (it != answer.end() && values::truth(*it)) return values::trimmed_text_form(*it);
  }
  return "";
}

}  // namespace

// The daily limit is recognised by status 429, whatever the body says, or by either exact text
// under another status. After that the server's own text wins over the built-in wording, which
// fills in when it is empty.
std::string veltrin_error_message(long status, const std::string& body) {
  const std::string error = server_error_text(body);
  if (status == 429 || error == "Лимит Анализера на сегодня исчерпан" ||
      error == "Daily analyze limit reached") {
    return "Ваши попытки Анализера на сегодня закончились. Завтра лимит обновится, или войди с "
           "community-подпиской.";
  }
  switch (status) {
    case 401:
      // A bare "Unauthorized" tells the user nothing, so it is treated like an empty text.
      return error.empty() || error == "Unauthorized"
                 ? "Сессия недействительна. Зайди в профиль и войди снова."
                 : error;
    case 403:
      return error.empty() ? "Нет доступа к этой функции" : error;
    case 400:
      return error.empty() ? "Неверный запрос к серверу" : error;
    case 502:
      return error.empty() ? "Сервер не смог получить данные с биржи. Попробуй позже." : error;
    default:
      return error.empty() ? "Ошибка сервера (" + std::to_string(status) + ")" : error;
  }
}

std::string veltrin_redirect_message(long status, const std::string& reason,
                                     const std::optional<std::string>& location) {
  // Status 302 with reason "Found" gives "302 Found"; without a reason the number stands alone.
  std::string code = std::to_string(status);
  if (!reason.empty()) code += " " + reason;
  return "Ошибка сервера (" + code +
         "): " + (location ? "перенаправление на " + *location : "перенаправление без адреса");
}

namespace {

std::mutex authority_mutex;
std::string* extra_authority = new std::string();  // immortal: clients may be built late

}  // namespace

// Overrides nest like a stack: each keeps the value it replaced and puts it back when destroyed.
// They must therefore end in reverse order of creation, or an outer one would restore its value
// while an inner one is still alive.
AuthorityOverride::AuthorityOverride(std::string ca_file) {
  std::lock_guard<std::mutex> lock(authority_mutex);
  previous_ = std::exchange(*extra_authority, std::move(ca_file));
}

AuthorityOverride::~AuthorityOverride() {
  std::lock_guard<std::mutex> lock(authority_mutex);
  *extra_authority = std::move(previous_);
}

// Returns a copy made under the lock, so the caller can use it while another override begins or
// ends.
std::string current_extra_authority() {
  std::lock_guard<std::mutex> lock(authority_mutex);
  return *extra_authority;
}

std::chrono::seconds analyzer_timeout(const Json& query) {
  // Trimming comes before the slashes are dropped and is not repeated: " /TOP " becomes "top" and
  // gets 360 s, while "/ top" becomes " top" and gets 120 s.
  std::string key = text_util::ascii_lower(values::trimmed_text_or_empty(query));
  key.erase(0, key.find_first_not_of('/'));  // all of it when the query is only slashes
  return key == "top" || key == "topcoins" ? std::chrono::seconds(360) : std::chrono::seconds(120);
}

}  // namespace api_client::detail

namespace {

constexpr const char* ADMIN_TOKEN_HEADER = "X-Admin-Token";
constexpr const char* SESSION_HEADER = "X-Veltrin-Session";

http::ClientOptions client_options(const std::string& admin_token) {
  http::ClientOptions options;
  // A standing header belongs to the client, not to a request, so Veltrin requests carry the
  // administrator token too.
  options.standing_headers = {{ADMIN_TOKEN_HEADER, admin_token}};
  options.verify_tls = true;
  // Read once per client: an override made later does not reach a client that already exists.
  options.ca_file = api_client::detail::current_extra_authority();
  return options;
}

Json decode(const http::Response& response) {
  // An empty body becomes {}, so the field readers below return their fallback instead of failing
  // on it.
  if (response.body.empty()) return Json::object();
  return http::parse_json(response.body, response.url);
}

// The value of `key` of an object answer: `fallback` when the key is absent.
Json field_of(const Json& answer, const char* key, Json fallback) {
  if (!answer.is_object()) {
    // Invalid UTF-8 in the answer is replaced while dumping; the default handler would throw its
    // own error and hide this one.
    throw std::runtime_error(std::string("the server's answer is not a JSON object with \"") + key +
                             "\": " + answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Only an absent key gives the fallback. {"items": null} returns null, and the value's type is
  // not checked here.
  const auto it = answer.find(key);
  return it == answer.end() ? fallback : *it;
}

Json items_of(const Json& answer) {
  return field_of(answer, "items", Json::array());
}
Json text_of(const Json& answer) {
  return field_of(answer, "text", "");
}

// Escaped like a symbol, but the letter case is kept.
std::string id_segment(const std::string& signal_id) {
  return url::percent_encode(signal_id);
}

// An empty time-frame means the default, so "" gives "?tf=1m".
std::string timeframe_query(const std::string& timeframe) {
  return "?tf=" +
         url::percent_encode(timeframe.empty() ? BotApiClient::DEFAULT_TIMEFRAME : timeframe);
}

std::string window_query(std::int64_t hours, std::int64_t limit) {
  return "?hours=" + std::to_string(hours) + "&limit=" + std::to_string(limit);
}

// The symbol upper-cased as one path segment. Escaping changes nothing for real symbols
// (letters and digits) but keeps "/", "?" or ".." in a typed symbol from reaching another path.
std::string symbol_segment(const Json& symbol) {
  // Thrown while the path is being built, so nothing has been sent yet.
  if (!symbol.is_string()) throw std::runtime_error("symbol must be text, not " + symbol.dump());
  return url::percent_encode(text_util::ascii_upper(symbol.get<std::string>()));
}

}  // namespace

// Everything is copied out of the config here. Later changes to the config need a new client,
// except for the session token, which has its own setter.
BotApiClient::BotApiClient(const ConnectionConfig& config)
    : base_url_(config.base_url()),
      guest_device_id_(config.guest_device_id),
      http_(client_options(config.token)),
      session_(config.veltrin_session) {}

void BotApiClient::set_veltrin_session(const std::string& token) {
  std::lock_guard<std::mutex> lock(session_mutex_);
  session_ = token;
}

// Returned by value: a reference would be read after the lock is released.
std::string BotApiClient::veltrin_session() const {
  std::lock_guard<std::mutex> lock(session_mutex_);
  return session_;
}

// The path must begin with "/", because the base address ends with the port and has no trailing
// slash.
std::string BotApiClient::_url(const std::string& path) const {
  return base_url_ + path;
}

Json BotApiClient::_request(const std::string& method, const std::string& path,
                            std::optional<Seconds> timeout, const std::optional<Json>& body) {
  auto request = http::Request::make(method, _url(path));
  request.timeout = timeout.value_or(DEFAULT_TIMEOUT);
  // Presence decides, not content: an empty object is still sent as a JSON body.
  if (body) request.json(*body);
  const http::Response response = http_.send(std::move(request));
  // Must come before decoding, so that an error page is never read as an answer.
  response.raise_for_status_or_redirect();
  return decode(response);
}

Json BotApiClient::_veltrin_request(const std::string& method, const std::string& path,
                                    std::optional<Seconds> timeout, http::Headers extra_headers,
                                    const std::optional<Json>& body) {
  auto request = http::Request::make(method, _url(path));
  request.timeout = timeout.value_or(DEFAULT_TIMEOUT);
  // Header names ignore letter case, so a caller's "x-veltrin-session" would go out beside the
  // real one. The client's own token replaces it.
  std::erase_if(extra_headers, [](const auto& header) {
    return text_util::same_ignoring_ascii_case(header.first, SESSION_HEADER);
  });
  // This assignment replaces the whole header list, so the session header has to be added after
  // it.
  request.headers = std::move(extra_headers);
  // The token is copied here and the lock is released before sending, so a slow request does not
  // block a token change.
  request.header(SESSION_HEADER, veltrin_session());
  if (body) request.json(*body);
  const http::Response response = http_.send(std::move(request));
  // Tested first because a 3xx status is below 400 and would otherwise be decoded as a normal
  // answer.
  if (response.is_redirect()) {
    throw std::runtime_error(api_client::detail::veltrin_redirect_message(
        response.status, response.reason, response.header("Location")));
  }
  if (response.status >= 400) {
    throw std::runtime_error(
        api_client::detail::veltrin_error_message(response.status, response.body));
  }
  return decode(response);
}

Json BotApiClient::health(std::optional<Seconds> timeout) {
  return _request("GET", "/api/health", timeout);
}
Json BotApiClient::status() {
  return _request("GET", "/api/status");
}
Json BotApiClient::get_settings() {
  return _request("GET", "/api/settings");
}
Json BotApiClient::update_settings(const Json& payload) {
  return _request("PUT", "/api/settings", std::nullopt, payload);
}
Json BotApiClient::ban_list() {
  return _request("GET", "/api/ban-list");
}
// The symbol goes into the body as given, without the upper-casing and text check that removal
// applies.
Json BotApiClient::add_ban(const Json& symbol, const Json& reason) {
  return _request("POST", "/api/ban-list", std::nullopt,
                  Json{{"symbol", symbol}, {"reason", reason}});
}
Json BotApiClient::remove_ban(const Json& symbol) {
  return _request("DELETE", "/api/ban-list/" + symbol_segment(symbol));
}
Json BotApiClient::signals(std::int64_t hours, std::int64_t limit) {
  return items_of(_request("GET", "/api/signals" + window_query(hours, limit)));
}
Json BotApiClient::restart() {
  return _request("POST", "/api/restart");
}
Json BotApiClient::deploy_manifest() {
  return _request("GET", "/api/deploy/manifest");
}
// Allows 120 s instead of the default 20 s.
Json BotApiClient::deploy_files(const Json& files) {
  return _request("POST", "/api/deploy/files", Seconds(120), Json{{"files", files}});
}
Json BotApiClient::logs(std::int64_t lines) {
  return text_of(_request("GET", "/api/logs?lines=" + std::to_string(lines)));
}
Json BotApiClient::tracking() {
  return items_of(_request("GET", "/api/tracking"));
}
Json BotApiClient::set_tracking(const std::string& signal_id, const Json& enabled) {
  return _request("PUT", "/api/tracking/" + id_segment(signal_id), std::nullopt,
                  Json{{"enabled", enabled}});
}
Json BotApiClient::tracking_detail(const std::string& signal_id) {
  return _request("GET", "/api/tracking/" + id_segment(signal_id));
}
Json BotApiClient::tracking_chart(const std::string& signal_id, const std::string& timeframe) {
  return _request("GET",
                  "/api/tracking/" + id_segment(signal_id) + "/chart" + timeframe_query(timeframe));
}
Json BotApiClient::tracking_live(const std::string& signal_id) {
  return _request("GET", "/api/tracking/" + id_segment(signal_id) + "/live");
}

// Like the other sign-in calls, this only returns the answer. The caller has to pass a new token
// to set_veltrin_session before later requests use it.
Json BotApiClient::veltrin_auth_guest() {
  return _veltrin_request("POST", "/api/veltrin/auth/guest", std::nullopt, {},
                          Json{{"device_id", guest_device_id_}});
}
Json BotApiClient::veltrin_auth_telegram(const Json& payload) {
  return _veltrin_request("POST", "/api/veltrin/auth/telegram", std::nullopt, {}, payload);
}
Json BotApiClient::veltrin_auth_site_link(const Json& link) {
  return _request("POST", "/api/veltrin/auth/site-link", std::nullopt,
                  Json{{"link", values::trimmed_text_form(link)}});
}
Json BotApiClient::veltrin_me() {
  return _veltrin_request("GET", "/api/veltrin/me");
}
// The explicit empty object makes this a POST with the body {} rather than one without a body.
Json BotApiClient::veltrin_refresh() {
  return _veltrin_request("POST", "/api/veltrin/auth/refresh", std::nullopt, {}, Json::object());
}
// The query is sent unchanged; the trimmed, lower-cased form serves only to choose the time limit.
Json BotApiClient::veltrin_analyze(const Json& query) {
  return _veltrin_request("POST", "/api/veltrin/analyze",
                          api_client::detail::analyzer_timeout(query), {}, Json{{"query", query}});
}
Json BotApiClient::veltrin_ban_list() {
  return _veltrin_request("GET", "/api/veltrin/ban-list");
}
Json BotApiClient::veltrin_tracking() {
  return items_of(_veltrin_request("GET", "/api/veltrin/tracking"));
}
Json BotApiClient::veltrin_signals(std::int64_t hours, std::int64_t limit) {
  return items_of(_veltrin_request("GET", "/api/veltrin/signals" + window_query(hours, limit)));
}
Json BotApiClient::veltrin_signals_outcomes(std::int64_t hours, std::int64_t limit) {
  return items_of(
      _veltrin_request("GET", "/api/veltrin/signals/outcomes" + window_query(hours, limit)));
}
// The tracking calls from here on share the path and query helpers with their administrator twins,
// but send the session and fail with the Veltrin wording.
Json BotApiClient::veltrin_tracking_detail(const std::string& signal_id) {
  return _veltrin_request("GET", "/api/veltrin/tracking/" + id_segment(signal_id));
}
Json BotApiClient::veltrin_tracking_chart(const std::string& signal_id,
                                          const std::string& timeframe) {
  return _veltrin_request("GET", "/api/veltrin/tracking/" + id_segment(signal_id) + "/chart" +
                                     timeframe_query(timeframe));
}
Json BotApiClient::veltrin_tracking_live(const std::string& signal_id) {
  return _veltrin_request("GET", "/api/veltrin/tracking/" + id_segment(signal_id) + "/live");
}
