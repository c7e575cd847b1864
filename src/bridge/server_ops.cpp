// Server operations of the bridge: each converts the page's arguments and calls the client the
// bridge holds when the work starts. All of them answer through _run, so a bad argument answers
// like a failed request, and a call under way finishes on its own client after the settings
// change.
#include <chrono>
#include <cstdint>
#include <string>

#include "bridge/operation_table.h"
#include "bridge/webview_api.h"

namespace {

using bridge_ops::Args;
using values::text;
using values::whole_number;

constexpr std::chrono::seconds QUICK_HEALTH_TIMEOUT{4};

// The page's log length when it gives none; longer than the client's own default.
constexpr std::int64_t PAGE_LOG_LINES = 250;

// "text or 1m": a false value (null, false, 0, "") asks for the default chart.
std::string timeframe_text(const Json& timeframe) {
  return values::truth(timeframe) ? text(timeframe) : BotApiClient::DEFAULT_TIMEFRAME;
}

}  // namespace

void bridge_ops::register_server_operations(Table& ops) {
  // Defaults of the optional arguments.
  const Arity window{0, {BotApiClient::DEFAULT_SIGNAL_HOURS, BotApiClient::DEFAULT_SIGNAL_LIMIT}};
  const Arity signal_id{1};
  const Arity chart{1, {BotApiClient::DEFAULT_TIMEFRAME}};  // signal_id, timeframe

  // Administrator endpoints.
  ops.result("health", {}, [](PanelBridge& b, const Args&) { return b.client()->health(); });
  ops.result("health_quick", {},
             [](PanelBridge& b, const Args&) { return b.client()->health(QUICK_HEALTH_TIMEOUT); });
  ops.result("status", {}, [](PanelBridge& b, const Args&) { return b.client()->status(); });
  ops.result("get_settings", {},
             [](PanelBridge& b, const Args&) { return b.client()->get_settings(); });
  ops.result("update_settings", {1}, [](PanelBridge& b, const Args& a) {  // payload
    return b.client()->update_settings(values::or_default(a[0], Json::object()));
  });
  ops.result("ban_list", {}, [](PanelBridge& b, const Args&) { return b.client()->ban_list(); });
  ops.result("add_ban", {1, {""}}, [](PanelBridge& b, const Args& a) {  // symbol, reason
    return b.client()->add_ban(a[0], a[1]);
  });
  ops.result("remove_ban", {1}, [](PanelBridge& b, const Args& a) {  // symbol
    return b.client()->remove_ban(a[0]);
  });
  ops.result("signals", window, [](PanelBridge& b, const Args& a) {  // hours, limit
    return b.client()->signals(whole_number(a[0]), whole_number(a[1]));
  });
  ops.result("restart", {}, [](PanelBridge& b, const Args&) { return b.client()->restart(); });
  ops.result("deploy_manifest", {},
             [](PanelBridge& b, const Args&) { return b.client()->deploy_manifest(); });
  ops.result("deploy_files", {1}, [](PanelBridge& b, const Args& a) {  // files
    return b.client()->deploy_files(values::or_default(a[0], Json::array()));
  });
  ops.result("logs", {0, {PAGE_LOG_LINES}}, [](PanelBridge& b, const Args& a) {  // lines
    return b.client()->logs(whole_number(a[0]));
  });
  ops.result("tracking", {}, [](PanelBridge& b, const Args&) { return b.client()->tracking(); });
  ops.result("set_tracking", {2}, [](PanelBridge& b, const Args& a) {  // signal_id, enabled
    return b.client()->set_tracking(text(a[0]), values::truth(a[1]));
  });
  ops.result("tracking_detail", signal_id,
             [](PanelBridge& b, const Args& a) { return b.client()->tracking_detail(text(a[0])); });
  ops.result("tracking_chart", chart, [](PanelBridge& b, const Args& a) {
    return b.client()->tracking_chart(text(a[0]), timeframe_text(a[1]));
  });
  ops.result("tracking_live", signal_id,
             [](PanelBridge& b, const Args& a) { return b.client()->tracking_live(text(a[0])); });

  // Veltrin endpoints.
  ops.result("veltrin_me", {},
             [](PanelBridge& b, const Args&) { return b.client()->veltrin_me(); });
  ops.result("veltrin_refresh", {},
             [](PanelBridge& b, const Args&) { return b.client()->veltrin_refresh(); });
  ops.result("veltrin_analyze", {1}, [](PanelBridge& b, const Args& a) {  // query
    return b.client()->veltrin_analyze(values::trimmed_text_or_empty(a[0]));
  });
  ops.result("veltrin_ban_list", {},
             [](PanelBridge& b, const Args&) { return b.client()->veltrin_ban_list(); });
  ops.result("veltrin_tracking", {},
             [](PanelBridge& b, const Args&) { return b.client()->veltrin_tracking(); });
  ops.result("veltrin_signals", window, [](PanelBridge& b, const Args& a) {
    return b.client()->veltrin_signals(whole_number(a[0]), whole_number(a[1]));
  });
  ops.result("veltrin_signals_outcomes", window, [](PanelBridge& b, const Args& a) {
    return b.client()->veltrin_signals_outcomes(whole_number(a[0]), whole_number(a[1]));
  });
  ops.result("veltrin_tracking_detail", signal_id, [](PanelBridge& b, const Args& a) {
    return b.client()->veltrin_tracking_detail(text(a[0]));
  });
  ops.result("veltrin_tracking_chart", chart, [](PanelBridge& b, const Args& a) {
    return b.client()->veltrin_tracking_chart(text(a[0]), timeframe_text(a[1]));
  });
  ops.result("veltrin_tracking_live", signal_id, [](PanelBridge& b, const Args& a) {
    return b.client()->veltrin_tracking_live(text(a[0]));
  });
}
