// The administrator's endpoints: health, status, settings, ban list, signals, restart, deploy,
// logs and tracking.
#include <chrono>
#include <thread>

#include "demo_server/http_answers.h"
#include "demo_server/route_groups.h"

namespace demo {

// Registers handlers that run later, after this function has returned. They hold the objects
// behind bot.admin, bot.market and bot.journal by reference, so those objects must outlive the
// server. The handlers only translate between HTTP and these objects: a method that can refuse a
// request returns an error text or false, which becomes a 400 or a 404.
void add_admin_routes(httplib::Server& server, Parts bot) {
  AdminState& admin = bot.admin;
  Market& market = bot.market;
  Journal& journal = bot.journal;

  server.Get("/api/health", [&admin](const httplib::Request&, httplib::Response& res) {
    send_json(res, admin.health());
  });
  server.Get("/api/status", [&admin, &market](const httplib::Request&, httplib::Response& res) {
    send_json(res, admin.status(market.counts()));
  });
  server.Get("/api/settings", [&admin](const httplib::Request&, httplib::Response& res) {
    send_json(res, admin.settings());
  });
  server.Put("/api/settings", [&admin](const httplib::Request& req, httplib::Response& res) {
    Json body, out;
    // On false the handler leaves res alone, so the reply is whatever parse_body() put there.
    if (!parse_body(req, res, body)) return;
    // An empty string means success, and only then has update_settings() filled out.
    std::string err = admin.update_settings(body, out);
    if (!err.empty()) return send_error(res, 400, err);
    send_json(res, out);
  });
  server.Get("/api/ban-list", [&admin](const httplib::Request&, httplib::Response& res) {
    send_json(res, admin.ban_list());
  });
  server.Post("/api/ban-list", [&admin](const httplib::Request& req, httplib::Response& res) {
    Json body, out;
    if (!parse_body(req, res, body)) return;
    std::string err = admin.add_ban(body, out);
    if (!err.empty()) return send_error(res, 400, err);
    send_json(res, out);
  });
  // The pattern takes exactly one non-empty path segment. remove_ban() compares it as it stands,
  // and add_ban() stores symbols in upper case, so LUNAUSDT is found while lunausdt gets the 404.
  server.Delete(R"(/api/ban-list/([^/]+))",
                [&admin](const httplib::Request& req, httplib::Response& res) {
                  Json out;
                  std::string symbol = req.matches[1].str();
                  if (!admin.remove_ban(symbol, out))
                    return send_error(res, 404, "Символа " + symbol + " нет в бан-листе");
                  send_json(res, out);
                });
  server.Get("/api/signals", [&market](const httplib::Request& req, httplib::Response& res) {
    send_json(res,
              market.signals(int_param(req, "hours", 168), int_param(req, "limit", 200), false));
  });
  server.Post("/api/restart", [&admin](const httplib::Request&, httplib::Response& res) {
    send_json(res, admin.restart());
  });
  server.Get("/api/deploy/manifest", [&admin](const httplib::Request&, httplib::Response& res) {
    send_json(res, admin.deploy_manifest());
  });
  server.Post("/api/deploy/files", [&admin](const httplib::Request& req, httplib::Response& res) {
    Json body, out;
    if (!parse_body(req, res, body)) return;
    // The wait comes before deploy_files() takes its lock, so it does not hold up other admin
    // calls. A body that deploy_files() then refuses has waited too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // unpacking and checks
    std::string err = admin.deploy_files(body, out);
    if (!err.empty()) return send_error(res, 400, err);
    send_json(res, out);
  });
  server.Get("/api/logs", [&journal](const httplib::Request& req, httplib::Response& res) {
    send_json(res, Json{{"text", journal.tail(int_param(req, "lines", 200))}});
  });
  server.Get("/api/tracking", [&market](const httplib::Request&, httplib::Response& res) {
    send_json(res, market.tracking_list(false));
  });
  // httplib tries the handlers of one HTTP method in order of registration, so a PUT route added
  // by this call is tried before the one below.
  add_tracking_routes(server, bot, "/api/tracking", false);
  server.Put(R"(/api/tracking/([^/]+))",
             [&market](const httplib::Request& req, httplib::Response& res) {
               Json body, out;
               if (!parse_body(req, res, body)) return;
               // value() throws on anything but an object, so is_object() has to come first. A
               // body of [] or {} gives enabled = false.
               bool enabled = body.is_object() && body.value("enabled", false);
               if (!market.set_tracking(id_of(req), enabled, out))
                 return send_error(res, 404, "Сигнал не найден");
               send_json(res, out);
             });
}

}  // namespace demo
