#include "bridge/webview_api.h"

#include <chrono>
#include <stdexcept>

#include "platform/browser.h"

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
  if (!args.is_array()) throw std::runtime_error(std::string(operation) + ": arguments must be a list");
  const std::size_t most = spec.required + spec.defaults.size();
  if (args.size() < spec.required || args.size() > most) {
    const std::string expected = spec.required == most
                                     ? std::to_string(most)
                                     : std::to_string(spec.required) + " to " + std::to_string(most);
    throw std::runtime_error(std::string(operation) + "() takes " + expected +
                             " arguments, " + std::to_string(args.size()) + " given");
  }
  Args positional(args.begin(), args.end());
  for (std::size_t i = positional.size(); i < most; ++i) {
    positional.push_back(spec.defaults[i - spec.required]);
  }
  return spec.invoke(*this, positional);
}

Json PanelBridge::_run(const std::function<Json()>& work) {
  const auto start = std::chrono::steady_clock::now();
  try {
    Json data = work();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    Json answer;
    answer["ok"] = true;
    answer["data"] = std::move(data);
    answer["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return answer;
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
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
  return *changed;
}

void PanelBridge::replace_config(ConnectionConfig config) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  config_ = std::make_shared<const ConnectionConfig>(std::move(config));
}

void PanelBridge::_reload_client() {
  const ConnectionConfig current = config();
  auto fresh = std::make_shared<BotApiClient>(current);
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Calls under way hold their own reference to the old client and finish on it.
  client_ = std::move(fresh);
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
  const ConnectionConfig current = config();
  ConnectionConfig next = current;
  next.host = values::trimmed(values::text(host));
  if (next.host.empty()) next.host = "127.0.0.1";
  next.port = values::whole_number(port);
  next.token = values::trimmed(values::text(token));
  // An empty name keeps the stored one; a name of blanks clears it.
  next.telegram_bot_username = values::trimmed(
      values::truth(telegram_bot_username) ? values::text(telegram_bot_username)
                                           : current.telegram_bot_username);
  replace_config(next);
  next.save();
  _reload_client();
  return Json{{"ok", true}};
}

Json PanelBridge::save_notify_sound(const Json& enabled) {
  const bool on = values::truth(enabled);
  update_config([&](ConnectionConfig& c) { c.notify_sound_enabled = on; }).save();
  return Json{{"ok", true}};
}

Json PanelBridge::save_veltrin_session(const Json& token) {
  const std::string session = values::trimmed_text(token);
  update_config([&](ConnectionConfig& c) { c.veltrin_session = session; }).save();
  client()->set_veltrin_session(session);
  return Json{{"ok", true}};
}

Json PanelBridge::open_url(const Json& url) {
  try {
    platform::browser().open(values::text(url));
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
  return Json{{"ok", true}};
}

Json PanelBridge::open_external(const Json& url) {
  const std::string address = values::trimmed_text(url);
  if (address.empty()) return Json{{"ok", false}, {"error", "empty url"}};
  platform::browser().open(address);
  return Json{{"ok", true}};
}

void PanelBridge::register_local_operations(OperationTable& t) {
  using bridge_detail::add;
  add(t, "load_config", 0, {}, [](PanelBridge& b, const Args&) { return b.load_config(); });
  add(t, "save_config", 3, {""}, [](PanelBridge& b, const Args& a) {
    return b.save_config(a[0], a[1], a[2], a[3]);
  });
  add(t, "save_notify_sound", 1, {},
      [](PanelBridge& b, const Args& a) { return b.save_notify_sound(a[0]); });
  add(t, "save_veltrin_session", 1, {},
      [](PanelBridge& b, const Args& a) { return b.save_veltrin_session(a[0]); });
  add(t, "open_url", 1, {}, [](PanelBridge& b, const Args& a) { return b.open_url(a[0]); });
  add(t, "open_external", 1, {},
      [](PanelBridge& b, const Args& a) { return b.open_external(a[0]); });
}
