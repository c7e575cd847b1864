// Reading the demo server's requests and writing its answers: JSON bodies, error texts as
// {"error": text}, whole-number query parameters and path ids.
#pragma once

#include <string>

#include <httplib.h>

#include "support/values.h"

namespace demo {

void send_json(httplib::Response& res, const Json& body, int status = 200);
void send_error(httplib::Response& res, int status, const std::string& text);

// The query parameter as a whole number, or `fallback` when it is missing or no whole number.
int int_param(const httplib::Request& req, const char* key, int fallback);

// The JSON body ({} when empty); false, with a 400 answer sent, when it is not JSON.
bool parse_body(const httplib::Request& req, httplib::Response& res, Json& out);

// The id the route's first group matched, or -1 when it is no whole number.
int id_of(const httplib::Request& req);

}  // namespace demo
