/*
 * Stores operations in a map under unique names, the two registration calls differing only in the
 * envelope they record, and builds the JSON answers for operations that reply for themselves.
 */
#include "bridge/operation_table.h"

#include <stdexcept>
#include <utility>

namespace bridge_ops {

void Table::result(std::string name, Arity arity, Body body) {
  add(std::move(name), Operation{std::move(arity), Envelope::result, std::move(body)});
}

void Table::own(std::string name, Arity arity, Body body) {
  add(std::move(name), Operation{std::move(arity), Envelope::own, std::move(body)});
}

void Table::add(std::string name, Operation operation) {
  // A second registration under one name would silently replace the first.
  if (operations_.count(name) != 0) {
    throw std::logic_error("bridge operation registered twice: " + name);
  }
  // The name is moved only here, after the duplicate check and the error text have used it.
  operations_.emplace(std::move(name), std::move(operation));
}

const Operation* Table::find(std::string_view name) const {
  const auto it = operations_.find(name);
  // The map's std::less<> compares the string_view directly, with no temporary string. Later
  // registrations leave the returned pointer valid, since map entries stay in place.
  return it == operations_.end() ? nullptr : &it->second;
}

std::vector<std::string> Table::names() const {
  std::vector<std::string> names;
  names.reserve(operations_.size());
  for (const auto& [name, operation] : operations_) names.push_back(name);
  return names;
}

namespace answer {

Json ok() {
  return Json{{"ok", true}};
}

Json ok_with(Json data) {
  return Json{{"ok", true}, {"data", std::move(data)}};
}

// A false outcome gives {ok: false} with no error text; failed adds the reason.
Json outcome(bool ok) {
  return Json{{"ok", ok}};
}

Json failed(const std::string& text) {
  return Json{{"ok", false}, {"error", text}};
}

}  // namespace answer

}  // namespace bridge_ops
