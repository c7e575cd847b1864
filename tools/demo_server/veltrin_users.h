// Veltrin users: sign-ins that issue session tokens, the profile behind a token, refreshed
// tokens and the Analyzer uses of the day. Safe to use from any thread; it writes to the
// journal and calls nothing else.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "demo_server/journal.h"
#include "support/values.h"

namespace demo {

class VeltrinUsers {
 public:
  explicit VeltrinUsers(Journal& journal);

  // Issues a token for the profile (which names its user_id); answers the profile with
  // session_token and expires_at. The same user keeps the Analyzer use of the day.
  Json sign_in(Json profile);
  // The profile behind a token, with its analyze_used; false for an unknown token.
  bool user_of(const std::string& token, Json& profile);
  // A new token for the same user; the old one stays valid until the server stops.
  Json refresh(const std::string& token);
  // Counts one Analyzer use; false when the day's limit is spent.
  bool take_analyze(const std::string& token, int& used, int& limit);

 private:
  struct User {
    Json profile;
    int analyze_used = 0;
  };

  Journal& journal_;
  std::mutex mu_;
  std::map<std::string, User> users_;
};

}  // namespace demo
