// PanelBridge: the whole contract between the page and the rest of the panel. The page calls an
// operation by name with positional arguments; the operations are registered, group by group,
// in the bridge's operation table (operation_table.h), and the bridge dispatches to them. It
// holds the one settings record and the bot server client that the operations share.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script_api.h"
#include "server/api_client.h"
#include "server/connection_config.h"
#include "support/values.h"

class PanelBridge : public platform::ScriptApi {
 public:
  // Loads the connection settings (a failure reaches the caller) and builds the client.
  PanelBridge();

  // platform::ScriptApi: dispatch by name. Throws for an unknown operation and for too few or
  // too many arguments; otherwise the operation's answer, or the failure an operation that makes
  // its own answer lets escape.
  std::vector<std::string> operation_names() const override;
  Json call(std::string_view operation, const Json& args) override;

  // Runs one piece of work and wraps its outcome: {ok: true, data, ms} or {ok: false, error}.
  // Nothing escapes it.
  static Json _run(const std::function<Json()>& work);

  // Builds a new client on the current settings; calls under way finish on the old one.
  void _reload_client();

  // The current settings record and client, as a call starting now would use them.
  ConnectionConfig config() const;
  std::shared_ptr<BotApiClient> client() const;

  // Changes the settings record under a short lock (never held across a request) and returns
  // the changed copy; the client's session follows the record's under the same lock. Sign-ins
  // and the settings operations use it.
  ConnectionConfig update_config(const std::function<void(ConnectionConfig&)>& change);

  // Saves the settings as they stand when the save begins. Saves are serialised, so two of them
  // racing each other never leave the older record in the file.
  void save_current_config() const;

 private:
  mutable std::mutex state_mutex_;  // guards the two pointers below, never held across work
  std::shared_ptr<const ConnectionConfig> config_;
  std::shared_ptr<BotApiClient> client_;
};
