// The per-user connection settings record and its file panel_config.json. The two tokens are
// kept in the platform's protected storage; the file holds them as empty texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/panel_defaults.h"

struct ConnectionConfig {
  std::string host = panel_defaults::DEFAULT_PANEL_HOST;
  std::int64_t port = panel_defaults::DEFAULT_PANEL_PORT;
  std::string token;
  std::string veltrin_session;
  std::string guest_device_id;
  std::string telegram_bot_username;
  bool notify_sound_enabled = true;
  bool admin_capable = false;

  // "<scheme>://<host>:<port>", no trailing slash. The host field may start with "https://" or
  // "http://" (any letter case); a bare host means http, so older files work unchanged.
  std::string base_url() const;
  // The host field without its scheme and without trailing slashes.
  std::string host_name() const;
  bool uses_tls() const;

  // Writes the whole file atomically and puts both tokens into protected storage (an empty
  // token removes its stored value). A failure to write throws.
  void save() const;

  // Reads the file and the protected storage. Writes the file only when it is missing, has no
  // usable guest device id, or is unreadable or invalid. An unusable file is renamed to
  // "panel_config.json.bad-<UTC time>" and the defaults take its place, with the tokens still in
  // protected storage: load never removes a stored token. Throws only when the file is missing or
  // lacks a guest id and cannot be written; an unusable file that cannot be moved aside or
  // replaced leaves the defaults in memory until a later save.
  static ConnectionConfig load();
};

namespace connection_config {

// Names of the two tokens in protected storage.
inline constexpr const char* TOKEN_SECRET = "token";
inline constexpr const char* SESSION_SECRET = "veltrin_session";

// panel_config.json in the data folder, fixed once it is first asked for.
std::filesystem::path config_path();

// 8 strong random bytes as 16 lower-case hexadecimal digits.
std::string new_guest_device_id();

}  // namespace connection_config
