// The groups of routes that add_routes() puts together, one file each.
#pragma once

#include <string>

#include <httplib.h>

#include "demo_server/routes.h"

namespace demo {

// /api/... for the administrator, the tracking detail routes included.
void add_admin_routes(httplib::Server& server, Parts bot);

// /api/veltrin/... for a Veltrin session, the tracking detail routes included.
void add_veltrin_routes(httplib::Server& server, Parts bot);

// Detail, chart and live state of one tracked signal under `base`: the same for both families;
// with `veltrin` each asks for a known session.
void add_tracking_routes(httplib::Server& server, Parts bot, const std::string& base, bool veltrin);

// The profile of the request's X-Veltrin-Session; false, with a 401 answer sent, without one.
bool require_session(const httplib::Request& req, httplib::Response& res, VeltrinUsers& users,
                     Json& profile);

}  // namespace demo
