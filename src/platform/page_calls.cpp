/*
 * Turns a page's message into a script API call and sends its outcome back. handle_message parses
 * on the UI thread, run_on_worker runs the operation off it, and the finished text returns through
 * channel.post, so channel.answer runs on the UI thread again. Failures while reading or running a
 * call become error answers instead of escaping exceptions. The two script builders write the
 * JavaScript side of the exchange.
 */
#include "platform/page_calls.h"

#include <stdexcept>
#include <thread>
#include <utility>

namespace platform::page_calls {

namespace {

struct Call {
  std::optional<Json> id;  // only where the transport answers by id
  std::string operation;
  Json args;
};

// The answer {id?, value} or {id?, error}: the id comes first, as the page reads it.
Json answer_with(const std::optional<Json>& id, const char* key, Json content) {
  Json answer = Json::object();
  if (id) answer["id"] = *id;
  answer[key] = std::move(content);
  return answer;
}

// The detached thread keeps a bare pointer to api, so api must outlive every call still running.
// The call and channel are held by value because the caller returns at once.
void run_on_worker(ScriptApi* api, Call call, const Channel& channel) {
  std::thread([api, call = std::move(call), channel] {
    Json answer;
    try {
      answer = answer_with(call.id, "value", api->call(call.operation, call.args));
    } catch (const std::exception& e) {
      answer = answer_with(call.id, "error", e.what());
    } catch (...) {
      answer = answer_with(call.id, "error", "unknown failure");
    }
    channel.post([channel, text = answer_text(answer)] { channel.answer(text); });
  }).detach();
}

}  // namespace

std::string page_api_script(const std::vector<std::string>& names, std::string_view transport) {
  // A second run in the same page changes nothing, since window.panel is already set. The
  // transport is pasted in as code, the names as a JSON array.
  return R"JS((function () {
  if (window.panel) return;
  const send = )JS" +
         std::string(transport) + R"JS(;
  if (!send) return;
  const names = )JS" +
         Json(names).dump() + R"JS(;
  const api = {};
  for (const name of names) {
    api[name] = (...args) =>
      send({ op: name, args: args }).then((answer) => {
        if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw new Error(answer.error);
        return answer.value;
      });
  }
  Object.defineProperty(window, 'panel', { value: Object.freeze({ api: Object.freeze(api) }) });
  const ready = () => window.dispatchEvent(new Event('panel-ready'));
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();)JS";
}

std::string page_event_script(const std::string& name, const Json& detail) {
  return "window.dispatchEvent(new CustomEvent(" + answer_text(Json(name)) +
         ", { detail: " + answer_text(detail) + " }));";
}

void handle_message(ScriptApi* api, const std::optional<std::string>& text,
                    const Channel& channel) {
  Json message;
  try {
    if (!text) throw std::runtime_error("malformed page call");
    message = Json::parse(*text);
  } catch (const std::exception& e) {
    // Unreadable text yields no id to answer to, so it is dropped where ids are used; otherwise
    // the sender still gets its one answer.
    if (!channel.answers_by_id) {
      channel.answer(answer_text(answer_with(std::nullopt, "error", e.what())));
    }
    return;
  }
  Call call;
  if (channel.answers_by_id) {
    if (!message.is_object() || !message.contains("id")) return;
    call.id = message["id"];
  }
  try {
    if (api == nullptr) throw std::runtime_error("the window has no script API");
    call.operation = message.at("op").get<std::string>();
    // at() throws on a missing key or a non-object message, so {"op":"x"} gets an error answer and
    // starts no thread.
    call.args = message.at("args");
  } catch (const std::exception& e) {
    channel.answer(answer_text(answer_with(call.id, "error", e.what())));
    return;
  }
  run_on_worker(api, std::move(call), channel);
}

std::string answer_text(const Json& answer) {
  // The default error handler throws on invalid UTF-8, and run_on_worker calls this outside its
  // try block.
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace platform::page_calls
