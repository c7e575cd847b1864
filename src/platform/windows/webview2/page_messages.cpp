/*
 * Carries page calls over web messages. The script side numbers each call and keeps its promise
 * pending until an answer with that number arrives; the native side checks where a message came
 * from and hands its text, with the channel for the answer, to the page-call core.
 */
#include "platform/windows/webview2/page_messages.h"

#include <optional>

#include "platform/windows/webview2/com_support.h"
#include "platform/windows/webview2/page_host.h"
#include "support/utf16.h"

namespace platform::windows {

namespace {

// Yields null where the page has no WebView2 bridge. The id is deleted before the promise settles,
// so a repeated answer is ignored.
constexpr const char* kTransport = R"JS((() => {
  const bridge = window.chrome && window.chrome.webview;
  if (!bridge) return null;
  const pending = new Map();
  let next = 1;
  bridge.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer.id !== 'number' || !pending.has(answer.id)) return;
    const settle = pending.get(answer.id);
    pending.delete(answer.id);
    settle(answer);
  });
  return (call) =>
    new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      bridge.postMessage(JSON.stringify({ id: id, op: call.op, args: call.args }));
    });
})())JS";

}  // namespace

std::string page_api_script(const std::vector<std::string>& names) {
  return page_calls::page_api_script(names, kTransport);
}

void take_page_message(webview2::ICoreWebView2WebMessageReceivedEventArgs& message, ScriptApi* api,
                       const page_calls::Channel& channel) {
  LPWSTR source = nullptr;
  message.get_Source(&source);
  const std::string origin = utf16::to_utf8(page_origin());
  if (webview2::take_string(source).rfind(origin, 0) != 0) return;
  LPWSTR text = nullptr;
  std::optional<std::string> call;
  // A message that is not a string leaves call empty, and the core still receives it.
  if (SUCCEEDED(message.TryGetWebMessageAsString(&text))) call = webview2::take_string(text);
  page_calls::handle_message(api, call, channel);
}

}  // namespace platform::windows
