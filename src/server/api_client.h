// BotApiClient: the HTTP client of the bot server's administrator API (under /api/) and its
// Veltrin user API (under /api/veltrin/). Every request uses a connection of its own, so any
// number of calls run at once; nothing holds a lock across a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/connection_config.h"
#include "support/http.h"
#include "support/values.h"

class BotApiClient {
 public:
  using Seconds = std::chrono::seconds;
  static constexpr Seconds DEFAULT_TIMEOUT{20};
  // The window of the signal lists, the log length and the chart's time-frame when the caller
  // gives none.
  static constexpr std::int64_t DEFAULT_SIGNAL_HOURS = 168;
  static constexpr std::int64_t DEFAULT_SIGNAL_LIMIT = 200;
  static constexpr std::int64_t DEFAULT_LOG_LINES = 200;
  static constexpr const char* DEFAULT_TIMEFRAME = "1m";

  // Takes the base address, the guest device id and the administrator token once (the token
  // goes out as X-Admin-Token on every request, even when empty); sends nothing. An https host
  // is reached over TLS with the server's certificate checked; no redirect is ever followed,
  // so the token headers go to the configured host and nowhere else.
  explicit BotApiClient(const ConnectionConfig& config);

  // Replaces the session token for the following Veltrin requests; a request under way keeps
  // the token it started with.
  void set_veltrin_session(const std::string& token);
  std::string veltrin_session() const;

  const std::string& base_url() const { return base_url_; }

  // Administrator endpoints. Failures throw with the HTTP client's or JSON reader's text.
  Json health(std::optional<Seconds> timeout = std::nullopt);
  Json status();
  Json get_settings();
  Json update_settings(const Json& payload);
  Json ban_list();
  Json add_ban(const Json& symbol, const Json& reason = "");
  Json remove_ban(const Json& symbol);  // the symbol must be text
  Json signals(std::int64_t hours = DEFAULT_SIGNAL_HOURS,
               std::int64_t limit = DEFAULT_SIGNAL_LIMIT);  // the `items` list
  Json restart();
  Json deploy_manifest();
  Json deploy_files(const Json& files);
  Json logs(std::int64_t lines = DEFAULT_LOG_LINES);  // the `text`
  Json tracking();                                    // the `items` list
  Json set_tracking(const std::string& signal_id, const Json& enabled);
  Json tracking_detail(const std::string& signal_id);
  Json tracking_chart(const std::string& signal_id,
                      const std::string& timeframe = DEFAULT_TIMEFRAME);
  Json tracking_live(const std::string& signal_id);

  // Veltrin endpoints. An answer of 400 or more throws with the Veltrin error wording.
  Json veltrin_auth_guest();
  Json veltrin_auth_telegram(const Json& payload);
  // Goes through the administrator request path: no session header, no Veltrin wording.
  Json veltrin_auth_site_link(const Json& link);
  Json veltrin_me();
  Json veltrin_refresh();
  Json veltrin_analyze(const Json& query);
  Json veltrin_ban_list();
  Json veltrin_tracking();  // the `items` list
  Json veltrin_signals(std::int64_t hours = DEFAULT_SIGNAL_HOURS,
                       std::int64_t limit = DEFAULT_SIGNAL_LIMIT);
  Json veltrin_signals_outcomes(std::int64_t hours = DEFAULT_SIGNAL_HOURS,
                                std::int64_t limit = DEFAULT_SIGNAL_LIMIT);
  Json veltrin_tracking_detail(const std::string& signal_id);
  Json veltrin_tracking_chart(const std::string& signal_id,
                              const std::string& timeframe = DEFAULT_TIMEFRAME);
  Json veltrin_tracking_live(const std::string& signal_id);

  std::string _url(const std::string& path) const;
  // The administrator request path: the whole answer, {} for an empty body.
  Json _request(const std::string& method, const std::string& path,
                std::optional<Seconds> timeout = std::nullopt,
                const std::optional<Json>& body = std::nullopt);
  // The Veltrin request path: adds X-Veltrin-Session to `extra_headers`.
  Json _veltrin_request(const std::string& method, const std::string& path,
                        std::optional<Seconds> timeout = std::nullopt,
                        http::Headers extra_headers = {},
                        const std::optional<Json>& body = std::nullopt);

 private:
  std::string base_url_;
  std::string guest_device_id_;
  http::Client http_;
  // The token is swapped whole under this lock and copied out before a request starts.
  mutable std::mutex session_mutex_;
  std::string session_;
};

namespace api_client::detail {

// The page's message for a failed Veltrin answer (status 400 or more).
std::string veltrin_error_message(long status, const std::string& body);

// The page's message for a Veltrin answer that redirects (3xx): the client follows no redirect,
// since it would carry the tokens to another address.
std::string veltrin_redirect_message(long status, const std::string& reason,
                                     const std::optional<std::string>& location);

// An extra certificate authority (PEM file) that clients built while it lives trust besides the
// system's: tests reach a loopback https server with it. Certificates are always checked.
class AuthorityOverride {
 public:
  explicit AuthorityOverride(std::string ca_file);
  ~AuthorityOverride();
  AuthorityOverride(const AuthorityOverride&) = delete;
  AuthorityOverride& operator=(const AuthorityOverride&) = delete;

 private:
  std::string previous_;
};

std::string current_extra_authority();

// 360 s for the Analyzer's "top" and "topcoins" queries (after trimming, lower-casing and
// dropping leading slashes), 120 s for any other query.
std::chrono::seconds analyzer_timeout(const Json& query);

}  // namespace api_client::detail
