// Usage telemetry: small JSON events posted once each, on a thread of their own, to the
// telemetry endpoint. The caller never waits; a failed post costs one debug line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/values.h"

namespace telemetry_client {

struct TelemetryOptions {
  std::string device_id;
  std::string app_version;  // empty: the panel's own version
  std::string user_type;
  std::optional<Json> telegram_id;  // absent when left out
};

// Sends one event unless telemetry is off (a blank endpoint address). Never fails for a
// reason of the network.
void send_telemetry(const Json& event, const TelemetryOptions& options = {});

// Sends one event for a Veltrin user object (or null): its user type and its telegram_id.
void send_telemetry_from_veltrin(const Json& event, const std::string& device_id, const Json& user);

// "admin", "community", "guest" or "telegram" for a user object (or null).
std::string _user_type_from_veltrin(const Json& user);

namespace detail {

// The event's JSON object: every value a text, keys in their fixed order.
Json build_payload(const Json& event, const TelemetryOptions& options, const std::string& secret);

// Replaces the built-in endpoint address and secret (tests point them at a local server).
void set_endpoint(const std::string& url, const std::string& secret);
// Back to the built-in TELEMETRY_URL and TELEMETRY_SECRET.
void reset_endpoint();

// How many posting threads have been started in this process.
std::uint64_t posts_started();
// How many of them have ended, their failure (if any) logged.
std::uint64_t posts_finished();

}  // namespace detail

}  // namespace telemetry_client
