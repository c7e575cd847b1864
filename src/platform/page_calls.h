// The page's calls on its script API, the same for every web-view host: the script that gives the
// page window.panel.api, the reading of a call {op, args}, one detached worker thread per call and
// the answer the page gets back. A host brings only its transport, the way a call's text reaches
// the UI thread and the way an answer's text goes back to the page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script_api.h"

namespace platform::page_calls {

// How one host carries calls and answers.
struct Channel {
  // Any thread: queues work on the UI thread; false when it can no longer run there.
  std::function<bool(std::function<void()>)> post;
  // UI thread: hands one answer's text to the page.
  std::function<void(const std::string& answer)> answer;
  // The page matches answers to calls by the call's "id": a message it cannot have sent with
  // one gets no answer, since no call would take it.
  bool answers_by_id = false;
};

// The script that makes window.panel.api, one method per name, each returning a Promise that
// resolves with the operation's value or rejects with an Error carrying the failure's text, and
// then dispatches panel-ready once the page's own scripts have run. `transport` is a script
// expression giving a function that sends one call {op, args} and resolves with its answer
// {value} or {error}, or null when the page has no way to the host (the script then makes nothing).
std::string page_api_script(const std::vector<std::string>& names, std::string_view transport);

// The script that dispatches the CustomEvent `name` with `detail` on the page's window.
std::string page_event_script(const std::string& name, const Json& detail);

// UI thread: one message of the page, its text, or nothing when the transport got no text.
// A message that cannot be read as a call {op, args} is answered at once with the failure; a
// call runs on a new detached thread and its answer is posted to the UI thread. An answer is
// {value} or {error}, led by the call's "id" where the channel answers by id.
void handle_message(ScriptApi* api, const std::optional<std::string>& text, const Channel& channel);

// The text of an answer: compact JSON, bytes that are not UTF-8 replaced, never a throw.
std::string answer_text(const Json& answer);

}  // namespace platform::page_calls
