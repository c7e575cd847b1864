#include "server/api_client.h"

BotApiClient::BotApiClient(const ConnectionConfig& config)
    : base_url_(config.base_url()), admin_token_(config.token), session_(config.veltrin_session) {}

void BotApiClient::set_veltrin_session(const std::string& token) {
  std::lock_guard<std::mutex> lock(session_mutex_);
  session_ = token;
}

std::string BotApiClient::veltrin_session() const {
  std::lock_guard<std::mutex> lock(session_mutex_);
  return session_;
}
