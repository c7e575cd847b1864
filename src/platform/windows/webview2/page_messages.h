// The page's calls over WebView2 web messages: a call goes out as {id, op, args}, its answer comes
// back as {id, value} or {id, error}, matched to the call by id. The calls themselves are the
// page-call core's (platform/page_calls).
#pragma once

#include <string>
#include <vector>

#include "platform/page_calls.h"
#include "platform/windows/webview2/webview2.h"

namespace platform::windows {

// The page-API script over web messages.
std::string page_api_script(const std::vector<std::string>& names);

// UI thread: hands a web message to the page-call core when it comes from the panel's own page;
// a message from anywhere else is dropped unanswered. `channel` answers by id.
void take_page_message(webview2::ICoreWebView2WebMessageReceivedEventArgs& message, ScriptApi* api,
                       const page_calls::Channel& channel);

}  // namespace platform::windows
