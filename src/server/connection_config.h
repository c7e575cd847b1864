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

  // "http://<host>:<port>", the host exactly as stored, no trailing slash.
  std::string base_url() const;

  // Writes the whole file atomically and puts both tokens into protected storage (an empty
  // token removes its stored value). A failure to write throws.
  void save() const;

  // Reads the file and the protected storage. Rewrites the file only when it is missing, has no
  // usable guest device id, or is unreadable (then everything falls back to the defaults).
  // Throws only when such a rewrite fails.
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
