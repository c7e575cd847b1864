#include "bridge/webview_api.h"

#include <chrono>
#include <stdexcept>

#include "bridge/operation_table.h"

namespace {

// Built once, on first use, and never destroyed: worker threads of the page may still be
// dispatching through it while the process ends.
const bridge_ops::Table& operations() {
  static const bridge_ops::Table* table = [] {
    auto* t = new bridge_ops::Table();
    bridge_ops::register_settings_operations(*t);
    bridge_ops::register_browser_operations(*t);
    bridge_ops::register_server_operations(*t);
    bridge_ops::register_auth_operations(*t);
    bridge_ops::register_desktop_operations(*t);
    bridge_ops::register_window_operations(*t);
    bridge_ops::register_update_operations(*t);
    return t;
  }();
  return *table;
}

// The page's arguments checked against the operation's arity, left-out ones filled with their
// defaults.
bridge_ops::Args positional_arguments(std::string_view operation, const bridge_ops::Arity& arity,
                                      const Json& args) {
  if (!args.is_array()) {
    throw std::runtime_error(std::string(operation) + ": arguments must be a list");
  }
  const std::size_t most = arity.required + arity.defaults.size();
  if (args.size() < arity.required || args.size() > most) {
    const std::string expected =
        arity.required == most ? std::to_string(most)
                               : std::to_string(arity.required) + " to " + std::to_string(most);
    throw std::runtime_error(std::string(operation) + "() takes " + expected + " arguments, " +
                             std::to_string(args.size()) + " given");
  }
  bridge_ops::Args positional(args.begin(), args.end());
  for (std::size_t i = positional.size(); i < most; ++i) {
    positional.push_back(arity.defaults[i - arity.required]);
  }
  return positional;
}

// A failure's text for the page. Texts that quote a server's bytes may not be valid UTF-8, and
// the answer must still serialise.
std::string failure_text(const char* what) {
  return Json::parse(Json(what).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

}  // namespace

PanelBridge::PanelBridge()
    : config_(std::make_shared<const ConnectionConfig>(ConnectionConfig::load())),
      client_(std::make_shared<BotApiClient>(*config_)) {}

std::vector<std::string> PanelBridge::operation_names() const {
  return operations().names();
}

Json PanelBridge::call(std::string_view operation, const Json& args) {
  const bridge_ops::Operation* found = operations().find(operation);
  if (found == nullptr) {
    throw std::runtime_error("unknown operation: " + std::string(operation));
  }
  const bridge_ops::Args positional = positional_arguments(operation, found->arity, args);
  if (found->envelope == bridge_ops::Envelope::own) return found->body(*this, positional);
  return _run([&] { return found->body(*this, positional); });
}

Json PanelBridge::_run(const std::function<Json()>& work) {
  const auto start = std::chrono::steady_clock::now();
  try {
    Json data = work();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    Json answer;
    answer["ok"] = true;
    answer["data"] = std::move(data);
    answer["ms"] = std::chrono::floor<std::chrono::milliseconds>(elapsed).count();
    return answer;
  } catch (const std::exception& e) {
    return bridge_ops::answer::failed(failure_text(e.what()));
  } catch (...) {
    return bridge_ops::answer::failed("unknown failure");
  }
}

ConnectionConfig PanelBridge::config() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return *config_;
}

std::shared_ptr<BotApiClient> PanelBridge::client() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return client_;
}

ConnectionConfig PanelBridge::update_config(const std::function<void(ConnectionConfig&)>& change) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  auto changed = std::make_shared<ConnectionConfig>(*config_);
  change(*changed);
  config_ = changed;
  // The record and the client change together, so no order of sign-ins, sign-outs and failed
  // saves can leave them holding different sessions.
  client_->set_veltrin_session(changed->veltrin_session);
  return *changed;
}

void PanelBridge::save_current_config() const {
  static std::mutex* save_mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*save_mutex);
  config().save();
}

void PanelBridge::_reload_client() {
  // Built under the lock (construction sends nothing) so that a session token stored meanwhile
  // by a sign-in is in the new client. Calls under way keep their own reference to the old one.
  std::lock_guard<std::mutex> lock(state_mutex_);
  client_ = std::make_shared<BotApiClient>(*config_);
}
