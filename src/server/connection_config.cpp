#include "server/connection_config.h"

#include <stdexcept>

#include "platform/secret_store.h"
#include "shell/paths.h"
#include "support/json_file.h"
#include "support/random.h"
#include "support/values.h"

namespace connection_config {

std::filesystem::path config_path() {
  static auto* path = new paths::FixedPath(&paths::get_config_path);
  return path->get();
}

std::string new_guest_device_id() {
  return random_hex(8);
}

}  // namespace connection_config

namespace {

using connection_config::SESSION_SECRET;
using connection_config::TOKEN_SECRET;

std::string stored_secret(const char* name) {
  return platform::secret_store().load(name).value_or(std::string());
}

ConnectionConfig from_file_object(const Json& data) {
  if (!data.is_object()) throw std::runtime_error("panel_config.json is not a JSON object");
  ConnectionConfig config;
  const auto field = [&](const char* key) -> const Json* {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
  };
  if (const Json* v = field("host"); v && values::truth(*v)) config.host = values::text(*v);
  if (const Json* v = field("port"); v && values::truth(*v)) config.port = values::whole_number(*v);
  if (const Json* v = field("token")) config.token = values::text(*v);
  if (const Json* v = field("veltrin_session")) config.veltrin_session = values::text(*v);
  if (const Json* v = field("telegram_bot_username")) {
    config.telegram_bot_username = values::text(*v);
  }
  if (const Json* v = field("guest_device_id")) {
    config.guest_device_id = values::trimmed_text_form(*v);
  }
  if (const Json* v = field("notify_sound_enabled"))
    config.notify_sound_enabled = values::truth(*v);
  if (const Json* v = field("admin_capable")) config.admin_capable = values::truth(*v);
  // A token still written in the file (older file, hand edit) wins; it moves into protected
  // storage at the next save.
  if (config.token.empty()) config.token = stored_secret(TOKEN_SECRET);
  if (config.veltrin_session.empty()) config.veltrin_session = stored_secret(SESSION_SECRET);
  return config;
}

ConnectionConfig fresh_defaults() {
  ConnectionConfig config;
  config.guest_device_id = connection_config::new_guest_device_id();
  return config;
}

}  // namespace

std::string ConnectionConfig::base_url() const {
  return "http://" + host + ":" + std::to_string(port);
}

void ConnectionConfig::save() const {
  Json data;
  data["host"] = host;
  data["port"] = port;
  data["token"] = "";
  data["veltrin_session"] = "";
  data["guest_device_id"] = guest_device_id;
  data["telegram_bot_username"] = telegram_bot_username;
  data["notify_sound_enabled"] = notify_sound_enabled;
  data["admin_capable"] = admin_capable;
  json_file::write(connection_config::config_path(), data);
  platform::secret_store().store(TOKEN_SECRET, token);
  platform::secret_store().store(SESSION_SECRET, veltrin_session);
}

ConnectionConfig ConnectionConfig::load() {
  const auto path = connection_config::config_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    ConnectionConfig config = fresh_defaults();
    config.save();
    return config;
  }
  try {
    ConnectionConfig config = from_file_object(json_file::read(path));
    if (config.guest_device_id.empty()) {
      config.guest_device_id = connection_config::new_guest_device_id();
      config.save();
    }
    return config;
  } catch (const std::exception&) {
    // Unusable content (or a failed rewrite) falls back to the defaults below.
  }
  ConnectionConfig config = fresh_defaults();
  config.save();
  return config;
}
