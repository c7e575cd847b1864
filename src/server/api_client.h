// BotApiClient: the HTTP client of the bot server's administrator and Veltrin APIs.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/connection_config.h"
#include "support/values.h"

class BotApiClient {
 public:
  // Takes the base address and the administrator token once; the session token is read anew
  // for every Veltrin request.
  explicit BotApiClient(const ConnectionConfig& config);

  // Replaces the session token for the following Veltrin requests.
  void set_veltrin_session(const std::string& token);
  std::string veltrin_session() const;

  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
  std::string admin_token_;
  mutable std::mutex session_mutex_;
  std::string session_;
};
