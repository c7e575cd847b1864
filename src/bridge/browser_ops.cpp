// Browser operations of the bridge: web addresses handed to the user's default browser.
#include <exception>
#include <string>

#include "bridge/operation_table.h"
#include "platform/browser.h"
#include "support/logging.h"

namespace {

using bridge_ops::Args;
namespace answer = bridge_ops::answer;

// The address is handed over as it is; the page gets {ok: true} once the opener took it. An
// opener that refuses it is a failed hand-over: logged, and {ok: false, error} with its text.
Json open_url(PanelBridge&, const Args& a) {
  try {
    platform::browser().open(values::text(a[0]));
  } catch (const std::exception& e) {
    logging::get("webview_api").warn("open url: {}", e.what());
    return answer::failed(e.what());
  }
  return answer::ok();
}

// A failure of the opener escapes to the page.
Json open_external(PanelBridge&, const Args& a) {
  const std::string address = values::trimmed_text_or_empty(a[0]);
  if (address.empty()) return answer::failed("empty url");
  platform::browser().open(address);
  return answer::ok();
}

}  // namespace

void bridge_ops::register_browser_operations(Table& ops) {
  ops.own("open_url", {1}, open_url);            // url
  ops.own("open_external", {1}, open_external);  // url
}
