/*
 * Turns an event into a flat JSON object and posts it from a detached thread, so the caller goes
 * on at once and the answer is dropped. send_telemetry_from_veltrin fills the options from a user
 * object and hands over to send_telemetry, which copies the endpoint, builds the payload and
 * starts the thread. The endpoint sits behind a mutex and can be replaced at run time.
 */
#include "services/telemetry_client.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "shell/panel_defaults.h"
#include "support/http.h"
#include "support/logging.h"

namespace telemetry_client {

namespace {

constexpr std::chrono::seconds kPostTimeout{8};

struct Endpoint {
  std::string url;
  std::string secret;
};

// Immortal: posting threads may outlive everything else.
std::mutex& endpoint_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

Endpoint& endpoint_slot() {
  static auto* slot = new Endpoint{panel_defaults::TELEMETRY_URL, panel_defaults::TELEMETRY_SECRET};
  return *slot;
}

// Returns a copy, so the lock is held only briefly and a later set_endpoint cannot change an event
// already being built.
Endpoint current_endpoint() {
  std::lock_guard<std::mutex> lock(endpoint_mutex());
  return endpoint_slot();
}

std::atomic<std::uint64_t> started{0};
std::atomic<std::uint64_t> finished{0};

void post(const std::string& url, const std::string& event_name, const Json& payload) {
  // Declared outside the try block, so its destructor runs after a handler has logged: once
  // finished rises, the debug line is written.
  struct CountFinished {
    ~CountFinished() { ++finished; }
  } count_finished;
  try {
    auto request = http::Request::make("POST", url);
    request.json(payload);
    request.timeout = kPostTimeout;
    // The answer does not matter, whatever its status.
    http::Client().send(std::move(request));
  } catch (const std::exception& e) {
    logging::get("telemetry_client").debug("telemetry {}: {}", event_name, e.what());
  } catch (...) {
    // An exception leaving the function of a detached thread would end the whole process, so this
    // handler takes whatever the first one does not.
    logging::get("telemetry_client").debug("telemetry {}: {}", event_name, "unknown failure");
  }
}

}  // namespace

std::string _user_type_from_veltrin(const Json& user) {
  if (!user.is_object() || user.empty()) return "guest";
  const auto set = [&](const char* key) { return user.contains(key) && values::truth(user[key]); };
  if (set("is_admin")) return "admin";
  // Order decides where several fields are set: an admin with access is "admin", and a guest with
  // a telegram_id stays "guest".
  if (set("has_access") || set("has_paid_access") || set("has_volume_access")) return "community";
  if (set("is_guest")) return "guest";
  if (set("telegram_id")) return "telegram";
  return "guest";
}

void send_telemetry(const Json& event, const TelemetryOptions& options) {
  const Endpoint endpoint = current_endpoint();
  const std::string url = values::trimmed(endpoint.url);
  if (url.empty()) return;
  Json payload = detail::build_payload(event, options, endpoint.secret);
  std::string event_name = values::text(event);
  // Raised before the thread exists, so finished cannot overtake it.
  ++started;
  std::thread(post, url, std::move(event_name), std::move(payload)).detach();
}

void send_telemetry_from_veltrin(const Json& event, const std::string& device_id,
                                 const Json& user) {
  const Json object = user.is_object() ? user : Json::object();
  TelemetryOptions options;
  options.device_id = device_id;
  options.user_type = _user_type_from_veltrin(object);
  // A key holding null is passed on too; build_payload then sends an empty text for it, as for an
  // absent one.
  if (object.contains("telegram_id")) options.telegram_id = object["telegram_id"];
  send_telemetry(event, options);
}

namespace detail {

Json build_payload(const Json& event, const TelemetryOptions& options, const std::string& secret) {
  std::string name = values::trimmed_text_form(event);
  if (name.empty()) name = "event";
  const std::string version =
      options.app_version.empty() ? panel_defaults::PANEL_APP_VERSION : options.app_version;
  const bool has_telegram_id = options.telegram_id && values::truth(*options.telegram_id);
  Json payload;
  payload["secret"] = secret;
  payload["event"] = name;
  payload["device_id"] = values::trimmed(options.device_id);
  payload["app_version"] = values::trimmed(version);
  payload["user_type"] = values::trimmed(options.user_type);
  payload["telegram_id"] =
      has_telegram_id ? values::trimmed_text_form(*options.telegram_id) : std::string();
  return payload;
}

void set_endpoint(const std::string& url, const std::string& secret) {
  std::lock_guard<std::mutex> lock(endpoint_mutex());
  endpoint_slot() = Endpoint{url, secret};
}

void reset_endpoint() {
  set_endpoint(panel_defaults::TELEMETRY_URL, panel_defaults::TELEMETRY_SECRET);
}

std::uint64_t posts_started() {
  return started.load();
}

std::uint64_t posts_finished() {
  return finished.load();
}

}  // namespace detail

}  // namespace telemetry_client
