#include "bridge/webview_api.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "platform/browser.h"
#include "support/logging.h"

namespace bridge_detail {

void add(OperationTable& table, std::string name, std::size_t required, std::vector<Json> defaults,
         std::function<Json(PanelBridge&, const Args&)> invoke) {
  table[std::move(name)] = OperationSpec{required, std::move(defaults), std::move(invoke)};
}

}  // namespace bridge_detail

using bridge_detail::Args;
using bridge_detail::OperationTable;

PanelBridge::PanelBridge()
    : config_(std::make_shared<const ConnectionConfig>(ConnectionConfig::load())),
      client_(std::make_shared<BotApiClient>(*config_)) {}

const OperationTable& PanelBridge::operations() {
  static const OperationTable* table = [] {
    auto* t = new OperationTable();
    register_local_operations(*t);
    register_server_operations(*t);
    register_auth_operations(*t);
    register_desktop_operations(*t);
    register_window_operations(*t);
    register_update_operations(*t);
    return t;
  }();
  return *table;
}

std::vector<std::string> PanelBridge::operation_names() const {
  std::vector<std::string> names;
  for (const auto& [name, spec] : operations()) names.push_back(name);
  return names;
}

Json PanelBridge::call(std::string_view operation, const Json& args) {
  const auto& table = operations();
  const auto it = table.find(operation);
  if (it == table.end()) throw std::runtime_error("unknown operation: " + std::string(operation));
  const auto& spec = it->second;
  if (!args.is_array())
    throw std::runtime_error(std::string(operation) + ": arguments must be a list");
  const std::size_t most = spec.required + spec.defaults.size();
  if (args.size() < spec.required || args.size() > most) {
    const std::string expected =
        spec.required == most ? std::to_string(most)
                              : std::to_string(spec.required) + " to " + std::to_string(most);
    throw std::runtime_error(std::string(operation) + "() takes " + expected + " arguments, " +
                             std::to_string(args.size()) + " given");
  }
  Args positional(args.begin(), args.end());
  for (std::size_t i = positional.size(); i < most; ++i) {
    positional.push_back(spec.defaults[i - spec.required]);
  }
  return spec.invoke(*this, positional);
}

namespace {

// A failure's text for the page. Texts that quote a server's bytes may not be valid UTF-8, and
// the answer must still serialise.
std::string failure_text(const char* what) {
  return Json::parse(Json(what).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

}  // namespace

void PanelBridge::save_current_config() const {
  static std::mutex* save_mutex = new std::mutex();
  std::lock_guard<std::mutex> lock(*save_mutex);
  config().save();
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
    return Json{{"ok", false}, {"error", failure_text(e.what())}};
  } catch (...) {
    return Json{{"ok", false}, {"error", "unknown failure"}};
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

void PanelBridge::_reload_client() {
  // Built under the lock (construction sends nothing) so that a session token stored meanwhile
  // by a sign-in is in the new client. Calls under way keep their own reference to the old one.
  std::lock_guard<std::mutex> lock(state_mutex_);
  client_ = std::make_shared<BotApiClient>(*config_);
}

Json PanelBridge::load_config() {
  const ConnectionConfig c = config();
  Json data;
  data["host"] = c.host;
  data["port"] = c.port;
  data["token"] = c.token;
  data["veltrin_session"] = c.veltrin_session;
  data["telegram_bot_username"] = c.telegram_bot_username;
  data["notify_sound_enabled"] = c.notify_sound_enabled;
  data["admin_capable"] = c.admin_capable;
  return Json{{"ok", true}, {"data", std::move(data)}};
}

Json PanelBridge::save_config(const Json& host, const Json& port, const Json& token,
                              const Json& telegram_bot_username) {
  // Every conversion first: a bad port leaves everything as it was.
  std::string new_host = values::trimmed_text_form(host);
  if (new_host.empty()) new_host = "127.0.0.1";
  const std::int64_t new_port = values::whole_number(port);
  const std::string new_token = values::trimmed_text_form(token);
  // Only the connection fields change, so a session stored by a sign-in meanwhile survives.
  update_config([&](ConnectionConfig& c) {
    c.host = new_host;
    c.port = new_port;
    c.token = new_token;
    // An empty name keeps the stored one; a name of blanks clears it.
    c.telegram_bot_username =
        values::trimmed(values::truth(telegram_bot_username) ? values::text(telegram_bot_username)
                                                             : c.telegram_bot_username);
  });
  save_current_config();
  _reload_client();
  return Json{{"ok", true}};
}

Json PanelBridge::save_notify_sound(const Json& enabled) {
  const bool on = values::truth(enabled);
  update_config([&](ConnectionConfig& c) { c.notify_sound_enabled = on; });
  save_current_config();
  return Json{{"ok", true}};
}

Json PanelBridge::save_veltrin_session(const Json& token) {
  const std::string session = values::trimmed_text_or_empty(token);
  update_config([&](ConnectionConfig& c) { c.veltrin_session = session; });
  save_current_config();
  return Json{{"ok", true}};
}

Json PanelBridge::open_url(const Json& url) {
  // The page gets {ok: true} whether or not a browser could be started; a failure is logged.
  try {
    platform::browser().open(values::text(url));
  } catch (const std::exception& e) {
    logging::get("webview_api").warn("open url: {}", e.what());
  }
  return Json{{"ok", true}};
}

Json PanelBridge::open_external(const Json& url) {
  const std::string address = values::trimmed_text_or_empty(url);
  if (address.empty()) return Json{{"ok", false}, {"error", "empty url"}};
  platform::browser().open(address);
  return Json{{"ok", true}};
}

void PanelBridge::register_local_operations(OperationTable& t) {
  using bridge_detail::add;
  add(t, "load_config", 0, {}, [](PanelBridge& b, const Args&) { return b.load_config(); });
  add(t, "save_config", 3, {""},
      [](PanelBridge& b, const Args& a) { return b.save_config(a[0], a[1], a[2], a[3]); });
  add(t, "save_notify_sound", 1, {},
      [](PanelBridge& b, const Args& a) { return b.save_notify_sound(a[0]); });
  add(t, "save_veltrin_session", 1, {},
      [](PanelBridge& b, const Args& a) { return b.save_veltrin_session(a[0]); });
  add(t, "open_url", 1, {}, [](PanelBridge& b, const Args& a) { return b.open_url(a[0]); });
  add(t, "open_external", 1, {},
      [](PanelBridge& b, const Args& a) { return b.open_external(a[0]); });
}
