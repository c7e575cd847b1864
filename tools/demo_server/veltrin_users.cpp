/*
 * Keeps one map from session token to a profile and its count of Analyzer uses, with mu_ held for
 * the whole of each operation. Signing in or refreshing adds an entry under a new token and copies
 * the count into it. Callers establish with user_of that a token is known before they refresh it
 * or count a use.
 */
#include "demo_server/veltrin_users.h"

#include "demo_server/clock.h"
#include "support/random.h"

namespace demo {

namespace {

// 40 hexadecimal digits.
std::string new_token() {
  return random_hex(20);
}

}  // namespace

VeltrinUsers::VeltrinUsers(Journal& journal) : journal_(journal) {}

Json VeltrinUsers::sign_in(Json profile) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string token = new_token();
  User u;
  u.profile = profile;
  for (auto& [t, other] : users_)
    if (other.profile["user_id"] == profile["user_id"]) u.analyze_used = other.analyze_used;
  users_[token] = u;
  journal_.log_info("veltrin", "sign-in " + profile["user_id"].get<std::string>());
  journal_.note("Veltrin: вход " + profile.value("name", std::string("пользователя")));
  Json answer = profile;
  answer["session_token"] = token;
  answer["expires_at"] = iso_time(now_sec() + 86400 * 30);
  return answer;
}

bool VeltrinUsers::user_of(const std::string& token, Json& profile) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = users_.find(token);
  if (token.empty() || it == users_.end()) return false;
  profile = it->second.profile;
  profile["analyze_used"] = it->second.analyze_used;
  return true;
}

Json VeltrinUsers::refresh(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  User u = users_[token];
  std::string next = new_token();
  users_[next] = u;
  return {{"session_token", next}, {"expires_at", iso_time(now_sec() + 86400 * 30)}};
}

bool VeltrinUsers::take_analyze(const std::string& token, int& used, int& limit) {
  std::lock_guard<std::mutex> lock(mu_);
  // operator[] adds an entry for a token it does not find, so the token must be known. On refusal
  // limit is still set, while used keeps the caller's value.
  User& u = users_[token];
  limit = u.profile.value("analyze_limit", 10);
  if (u.analyze_used >= limit) return false;
  used = ++u.analyze_used;
  return true;
}

}  // namespace demo
