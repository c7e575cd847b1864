// Server operations of the bridge: each converts the page's arguments and calls the client the
// bridge holds when the work starts, all inside _run, so a bad argument answers like a failed
// request and a call under way finishes on its own client after the settings change.
#include <chrono>

#include "bridge/webview_api.h"

namespace {

using bridge_detail::Args;
using values::text;
using values::whole_number;

constexpr std::chrono::seconds QUICK_HEALTH_TIMEOUT{4};

// "text or 1m": a false value (null, false, 0, "") asks for the one-minute chart.
std::string timeframe_text(const Json& timeframe) {
  return values::truth(timeframe) ? text(timeframe) : "1m";
}

}  // namespace

Json PanelBridge::health() {
  return _run([&] { return client()->health(); });
}
Json PanelBridge::health_quick() {
  return _run([&] { return client()->health(QUICK_HEALTH_TIMEOUT); });
}
Json PanelBridge::status() {
  return _run([&] { return client()->status(); });
}
Json PanelBridge::get_settings() {
  return _run([&] { return client()->get_settings(); });
}
Json PanelBridge::update_settings(const Json& payload) {
  return _run(
      [&] { return client()->update_settings(values::or_default(payload, Json::object())); });
}
Json PanelBridge::ban_list() {
  return _run([&] { return client()->ban_list(); });
}
Json PanelBridge::add_ban(const Json& symbol, const Json& reason) {
  return _run([&] { return client()->add_ban(symbol, reason); });
}
Json PanelBridge::remove_ban(const Json& symbol) {
  return _run([&] { return client()->remove_ban(symbol); });
}
Json PanelBridge::signals(const Json& hours, const Json& limit) {
  return _run([&] { return client()->signals(whole_number(hours), whole_number(limit)); });
}
Json PanelBridge::restart() {
  return _run([&] { return client()->restart(); });
}
Json PanelBridge::deploy_manifest() {
  return _run([&] { return client()->deploy_manifest(); });
}
Json PanelBridge::deploy_files(const Json& files) {
  return _run([&] { return client()->deploy_files(values::or_default(files, Json::array())); });
}
Json PanelBridge::logs(const Json& lines) {
  return _run([&] { return client()->logs(whole_number(lines)); });
}
Json PanelBridge::tracking() {
  return _run([&] { return client()->tracking(); });
}
Json PanelBridge::set_tracking(const Json& signal_id, const Json& enabled) {
  return _run([&] { return client()->set_tracking(text(signal_id), values::truth(enabled)); });
}
Json PanelBridge::tracking_detail(const Json& signal_id) {
  return _run([&] { return client()->tracking_detail(text(signal_id)); });
}
Json PanelBridge::tracking_chart(const Json& signal_id, const Json& timeframe) {
  return _run([&] { return client()->tracking_chart(text(signal_id), timeframe_text(timeframe)); });
}
Json PanelBridge::tracking_live(const Json& signal_id) {
  return _run([&] { return client()->tracking_live(text(signal_id)); });
}

Json PanelBridge::veltrin_me() {
  return _run([&] { return client()->veltrin_me(); });
}
Json PanelBridge::veltrin_refresh() {
  return _run([&] { return client()->veltrin_refresh(); });
}
Json PanelBridge::veltrin_analyze(const Json& query) {
  return _run([&] { return client()->veltrin_analyze(values::trimmed_text_or_empty(query)); });
}
Json PanelBridge::veltrin_ban_list() {
  return _run([&] { return client()->veltrin_ban_list(); });
}
Json PanelBridge::veltrin_tracking() {
  return _run([&] { return client()->veltrin_tracking(); });
}
Json PanelBridge::veltrin_signals(const Json& hours, const Json& limit) {
  return _run([&] { return client()->veltrin_signals(whole_number(hours), whole_number(limit)); });
}
Json PanelBridge::veltrin_signals_outcomes(const Json& hours, const Json& limit) {
  return _run(
      [&] { return client()->veltrin_signals_outcomes(whole_number(hours), whole_number(limit)); });
}
Json PanelBridge::veltrin_tracking_detail(const Json& signal_id) {
  return _run([&] { return client()->veltrin_tracking_detail(text(signal_id)); });
}
Json PanelBridge::veltrin_tracking_chart(const Json& signal_id, const Json& timeframe) {
  return _run(
      [&] { return client()->veltrin_tracking_chart(text(signal_id), timeframe_text(timeframe)); });
}
Json PanelBridge::veltrin_tracking_live(const Json& signal_id) {
  return _run([&] { return client()->veltrin_tracking_live(text(signal_id)); });
}

void PanelBridge::register_server_operations(bridge_detail::OperationTable& t) {
  using bridge_detail::add;
  const Json hours = 168;
  const Json limit = 200;
  add(t, "health", 0, {}, [](PanelBridge& b, const Args&) { return b.health(); });
  add(t, "health_quick", 0, {}, [](PanelBridge& b, const Args&) { return b.health_quick(); });
  add(t, "status", 0, {}, [](PanelBridge& b, const Args&) { return b.status(); });
  add(t, "get_settings", 0, {}, [](PanelBridge& b, const Args&) { return b.get_settings(); });
  add(t, "update_settings", 1, {},
      [](PanelBridge& b, const Args& a) { return b.update_settings(a[0]); });
  add(t, "ban_list", 0, {}, [](PanelBridge& b, const Args&) { return b.ban_list(); });
  add(t, "add_ban", 1, {""}, [](PanelBridge& b, const Args& a) { return b.add_ban(a[0], a[1]); });
  add(t, "remove_ban", 1, {}, [](PanelBridge& b, const Args& a) { return b.remove_ban(a[0]); });
  add(t, "signals", 0, {hours, limit},
      [](PanelBridge& b, const Args& a) { return b.signals(a[0], a[1]); });
  add(t, "restart", 0, {}, [](PanelBridge& b, const Args&) { return b.restart(); });
  add(t, "deploy_manifest", 0, {}, [](PanelBridge& b, const Args&) { return b.deploy_manifest(); });
  add(t, "deploy_files", 1, {}, [](PanelBridge& b, const Args& a) { return b.deploy_files(a[0]); });
  add(t, "logs", 0, {250}, [](PanelBridge& b, const Args& a) { return b.logs(a[0]); });
  add(t, "tracking", 0, {}, [](PanelBridge& b, const Args&) { return b.tracking(); });
  add(t, "set_tracking", 2, {},
      [](PanelBridge& b, const Args& a) { return b.set_tracking(a[0], a[1]); });
  add(t, "tracking_detail", 1, {},
      [](PanelBridge& b, const Args& a) { return b.tracking_detail(a[0]); });
  add(t, "tracking_chart", 1, {"1m"},
      [](PanelBridge& b, const Args& a) { return b.tracking_chart(a[0], a[1]); });
  add(t, "tracking_live", 1, {},
      [](PanelBridge& b, const Args& a) { return b.tracking_live(a[0]); });

  add(t, "veltrin_me", 0, {}, [](PanelBridge& b, const Args&) { return b.veltrin_me(); });
  add(t, "veltrin_refresh", 0, {}, [](PanelBridge& b, const Args&) { return b.veltrin_refresh(); });
  add(t, "veltrin_analyze", 1, {},
      [](PanelBridge& b, const Args& a) { return b.veltrin_analyze(a[0]); });
  add(t, "veltrin_ban_list", 0, {},
      [](PanelBridge& b, const Args&) { return b.veltrin_ban_list(); });
  add(t, "veltrin_tracking", 0, {},
      [](PanelBridge& b, const Args&) { return b.veltrin_tracking(); });
  add(t, "veltrin_signals", 0, {hours, limit},
      [](PanelBridge& b, const Args& a) { return b.veltrin_signals(a[0], a[1]); });
  add(t, "veltrin_signals_outcomes", 0, {hours, limit},
      [](PanelBridge& b, const Args& a) { return b.veltrin_signals_outcomes(a[0], a[1]); });
  add(t, "veltrin_tracking_detail", 1, {},
      [](PanelBridge& b, const Args& a) { return b.veltrin_tracking_detail(a[0]); });
  add(t, "veltrin_tracking_chart", 1, {"1m"},
      [](PanelBridge& b, const Args& a) { return b.veltrin_tracking_chart(a[0], a[1]); });
  add(t, "veltrin_tracking_live", 1, {},
      [](PanelBridge& b, const Args& a) { return b.veltrin_tracking_live(a[0]); });
}
