// The bridge's table of page operations. Each group of operations registers itself from the file
// that implements it, one line per operation: its name, the arguments it takes (with the defaults
// of the optional ones), how its answer is made, and its body. PanelBridge::call dispatches by
// name through the table.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/values.h"

class PanelBridge;

namespace bridge_ops {

// The page's positional arguments, the left-out optional ones already filled with their defaults.
using Args = std::vector<Json>;
using Body = std::function<Json(PanelBridge&, const Args&)>;

// `required` arguments, then optional ones with their defaults. A default applies only to an
// argument the page leaves out; a null the page sends goes to the body as null.
struct Arity {
  Arity() = default;
  Arity(std::size_t required_count, std::vector<Json> optional_defaults = {})
      : required(required_count), defaults(std::move(optional_defaults)) {}

  std::size_t required = 0;
  std::vector<Json> defaults;
};

enum class Envelope {
  // The body's whole work, argument conversion included, runs inside PanelBridge::_run: the
  // answer is {ok, data, ms} or {ok: false, error}, and no failure reaches the page otherwise.
  result,
  // The body makes its own answer with the helpers in `answer`; a failure it lets out reaches
  // the page as a failed call.
  own,
};

struct Operation {
  Arity arity;
  Envelope envelope = Envelope::result;
  Body body;
};

class Table {
 public:
  // Registers an operation answering through _run.
  void result(std::string name, Arity arity, Body body);
  // Registers an operation that makes its own answer.
  void own(std::string name, Arity arity, Body body);

  // Null for a name that is not registered.
  const Operation* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  void add(std::string name, Operation operation);

  std::map<std::string, Operation, std::less<>> operations_;
};

// The shapes of the answers that operations of Envelope::own make.
namespace answer {

Json ok();                             // {ok: true}
Json ok_with(Json data);               // {ok: true, data}
Json outcome(bool ok);                 // {ok: <the outcome>}
Json failed(const std::string& text);  // {ok: false, error}

}  // namespace answer

// The groups, each registered from its own file.
void register_settings_operations(Table& ops);  // settings_ops.cpp
void register_browser_operations(Table& ops);   // browser_ops.cpp
void register_server_operations(Table& ops);    // server_ops.cpp
void register_auth_operations(Table& ops);      // auth_ops.cpp
void register_desktop_operations(Table& ops);   // desktop_ops.cpp
void register_window_operations(Table& ops);    // window_ops.cpp
void register_update_operations(Table& ops);    // update_ops.cpp

}  // namespace bridge_ops
