#include "server/connection_config.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/secret_store.h"
#include "shell/paths.h"
#include "support/file_io.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/random.h"
#include "support/text.h"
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

spdlog::logger& log() {
  return logging::get("connection_config");
}

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

bool starts_with_scheme(const std::string& text, std::string_view scheme) {
  return text.size() >= scheme.size() &&
         text_util::same_ignoring_ascii_case(std::string_view(text).substr(0, scheme.size()),
                                             scheme);
}

// Defaults with a new guest device id and the tokens that protected storage still holds: a
// settings file that is missing or unusable says nothing about the tokens, so they stay.
ConnectionConfig defaults_keeping_stored_tokens() {
  ConnectionConfig config;
  config.guest_device_id = connection_config::new_guest_device_id();
  config.token = stored_secret(TOKEN_SECRET);
  config.veltrin_session = stored_secret(SESSION_SECRET);
  return config;
}

Json file_object(const ConnectionConfig& config) {
  Json data;
  data["host"] = config.host;
  data["port"] = config.port;
  data["token"] = "";
  data["veltrin_session"] = "";
  data["guest_device_id"] = config.guest_device_id;
  data["telegram_bot_username"] = config.telegram_bot_username;
  data["notify_sound_enabled"] = config.notify_sound_enabled;
  data["admin_capable"] = config.admin_capable;
  return data;
}

// "YYYYMMDD-HHMMSS" in UTC.
std::string utc_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Renames the unusable file to "<name>.bad-<UTC time>" (with a counter when that name is taken)
// and returns the new path, or nothing when it could not be moved.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  const std::string stem = path_text(path.filename()) + ".bad-" + utc_stamp();
  for (int attempt = 1; attempt < 100; ++attempt) {
    std::string name = stem;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    const auto target = path.parent_path() / text_path(name);
    std::error_code ec;
    if (std::filesystem::exists(target, ec) || ec) continue;
    std::filesystem::rename(path, target, ec);
    if (!ec) {
      // It may hold the user's settings as an earlier panel wrote them, readable by others.
      try {
        file_io::restrict_to_owner(target);
      } catch (const file_io::Error& e) {
        log().warn("Не удалось закрыть доступ к отложенному файлу настроек: {}", e.what());
      }
      return target;
    }
    log().warn("Не удалось отложить испорченный файл настроек: {}", ec.message());
    return std::nullopt;
  }
  return std::nullopt;
}

// An unreadable or invalid file is kept aside for the user and replaced by the defaults; the
// tokens in protected storage are never touched here. The record is usable even when no file
// can be written: a later save writes it.
ConnectionConfig replace_unusable_file(const std::filesystem::path& path) {
  ConnectionConfig config = defaults_keeping_stored_tokens();
  const auto kept = set_aside(path);
  if (!kept) return config;  // never write over the only copy of the user's settings
  log().warn("Файл настроек не читается; он сохранён как {}, используются настройки по умолчанию",
             path_text(kept->filename()));
  try {
    json_file::write(path, file_object(config));
  } catch (const std::exception& e) {
    log().warn("Не удалось записать файл настроек: {}", e.what());
  }
  return config;
}

}  // namespace

bool ConnectionConfig::uses_tls() const {
  return starts_with_scheme(host, kHttps);
}

std::string ConnectionConfig::host_name() const {
  std::string name = host;
  if (starts_with_scheme(name, kHttps)) {
    name.erase(0, kHttps.size());
  } else if (starts_with_scheme(name, kHttp)) {
    name.erase(0, kHttp.size());
  }
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

std::string ConnectionConfig::base_url() const {
  return (uses_tls() ? "https://" : "http://") + host_name() + ":" + std::to_string(port);
}

void ConnectionConfig::save() const {
  json_file::write(connection_config::config_path(), file_object(*this));
  platform::secret_store().store(TOKEN_SECRET, token);
  platform::secret_store().store(SESSION_SECRET, veltrin_session);
}

ConnectionConfig ConnectionConfig::load() {
  const auto path = connection_config::config_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) {
    // Only the file is written: the tokens in memory are the stored ones.
    ConnectionConfig config = defaults_keeping_stored_tokens();
    json_file::write(path, file_object(config));
    return config;
  }
  ConnectionConfig config;
  try {
    config = from_file_object(json_file::read(path));
  } catch (const std::exception&) {
    // The reader's text is not logged: it may quote the file, tokens included.
    return replace_unusable_file(path);
  }
  if (config.guest_device_id.empty()) {
    config.guest_device_id = connection_config::new_guest_device_id();
    config.save();
  }
  return config;
}
