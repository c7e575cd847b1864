// Browser operations of the bridge: web addresses handed to the user's default browser.
#include <exception>
#include <string>

#include "bridge/operation_table.h"
#include "platform/browser.h"
#include "support/logging.h"
#include "support/url.h"

namespace {

using bridge_ops::Args;
namespace answer = bridge_ops::answer;

constexpr const char* kNotAWebAddress = "Открываются только адреса http и https";

spdlog::logger& log() {
  return logging::get("webview_api");
}

// Only web pages leave the panel: a file, a script or another program's scheme handler is
// never opened on the page's word. The address itself is not logged: it may carry a sign-in
// link.
bool refuse_unless_web_address(const std::string& address) {
  if (url::is_web_address(address)) return false;
  log().warn("open url: refused an address that is not http or https");
  return true;
}

// The address is handed over as it is; the page gets {ok: true} once the opener took it. An
// opener that refuses it is a failed hand-over: logged, and {ok: false, error} with its text.
Json open_url(PanelBridge&, const Args& a) {
  const std::string address = values::text(a[0]);
  if (refuse_unless_web_address(address)) return answer::failed(kNotAWebAddress);
  try {
    platform::browser().open(address);
  } catch (const std::exception& e) {
    log().warn("open url: {}", e.what());
    return answer::failed(e.what());
  }
  return answer::ok();
}

// A failure of the opener escapes to the page.
Json open_external(PanelBridge&, const Args& a) {
  const std::string address = values::trimmed_text_or_empty(a[0]);
  if (address.empty()) return answer::failed("empty url");
  if (refuse_unless_web_address(address)) return answer::failed(kNotAWebAddress);
  platform::browser().open(address);
  return answer::ok();
}

}  // namespace

void bridge_ops::register_browser_operations(Table& ops) {
  ops.own("open_url", {1}, open_url);            // url
  ops.own("open_external", {1}, open_external);  // url
}
