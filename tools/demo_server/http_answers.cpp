/*
 * Reads numbers and JSON from requests and writes JSON answers; both number readers share
 * whole_or, and error answers go out through send_json as well.
 */
#include "demo_server/http_answers.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

namespace demo {

namespace {

int whole_or(const std::string& text, int fallback) {
  try {
    const std::int64_t n = values::whole_number(Json(text));
    // The range is checked on the 64-bit value, before the cast: 4294967297 would otherwise narrow
    // to 1 and pass for a real id.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return fallback;
    return static_cast<int>(n);
  } catch (const std::runtime_error&) {
    return fallback;
  }
}

}  // namespace

void send_json(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
  send_json(res, Json{{"error", text}}, status);
}

int int_param(const httplib::Request& req, const char* key, int fallback) {
  if (!req.has_param(key)) return fallback;
  return whole_or(req.get_param_value(key), fallback);
}

bool parse_body(const httplib::Request& req, httplib::Response& res, Json& out) {
  if (req.body.empty()) {
    out = Json::object();
    return true;
  }
  try {
    // Any valid JSON passes, also an array or a bare number, so true does not promise an object.
    out = Json::parse(req.body);
    return true;
  } catch (const std::exception&) {
    send_error(res, 400, "Тело запроса не является JSON");
    return false;
  }
}

int id_of(const httplib::Request& req) {
  return whole_or(req.matches[1].str(), -1);
}

}  // namespace demo
