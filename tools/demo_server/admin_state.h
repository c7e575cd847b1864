// What the administrator sees and changes: the bot's health and status, its settings (checked
// before they are kept), the ban list, the manifest of the deployed files and the restart.
// Safe to use from any thread; it writes to the journal and calls nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include "demo_server/journal.h"
#include "support/values.h"

namespace demo {

// What the market tells the status about its signals.
struct SignalCounts {
  int last_24h = 0;        // signals created in the last 24 hours
  int open = 0;            // signals still open (no stop, not closed)
  int tracked = 0;         // signals tracked and not closed
  std::size_t stored = 0;  // every stored signal and take-profit announcement
};

class AdminState {
 public:
  AdminState(Journal& journal, unsigned seed);

  Json health();
  Json status(const SignalCounts& counts);

  Json settings();
  // Merges the payload into the settings; answers the error text when a value is refused.
  std::string update_settings(const Json& payload, Json& out);

  Json ban_list();
  // Answers the error text when the symbol is missing or banned already.
  std::string add_ban(const Json& body, Json& out);
  // False when the symbol is not banned.
  bool remove_ban(const std::string& symbol, Json& out);
  // The ban list as a Veltrin user sees it: symbols and reasons.
  Json veltrin_bans();

  Json restart();
  Json deploy_manifest();
  // Answers the error text when the files are refused.
  std::string deploy_files(const Json& body, Json& out);

 private:
  Journal& journal_;
  std::mutex mu_;
  std::mt19937 rng_;
  std::int64_t started_ = 0;
  Json settings_;
  Json bans_ = Json::array();
  Json manifest_files_ = Json::array();
};

}  // namespace demo
