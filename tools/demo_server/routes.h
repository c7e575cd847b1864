// The demo server's HTTP face: failure injection and the administrator token check before
// routing, every administrator endpoint (/api/..., header X-Admin-Token) and every Veltrin
// endpoint (/api/veltrin/..., header X-Veltrin-Session) that the panel calls, the bot's log of
// Veltrin requests, and {"error": "Not Found"} for the rest.
#pragma once

#include <httplib.h>

#include "demo_server/admin_state.h"
#include "demo_server/journal.h"
#include "demo_server/market.h"
#include "demo_server/options.h"
#include "demo_server/veltrin_users.h"

namespace demo {

// The parts of the demo bot the routes answer from; all outlive the server.
struct Parts {
  const Options& options;
  Journal& journal;
  AdminState& admin;
  Market& market;
  VeltrinUsers& users;
};

void add_routes(httplib::Server& server, Parts bot);

}  // namespace demo
