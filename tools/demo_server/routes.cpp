/*
 * Wires the server: a pre-routing handler that may answer a request itself, a logger, two groups
 * of routes and a fallback error body. A request meets the forced failures first, then the random
 * ones, then the token check, and goes on to a route only when all three let it through. The
 * handlers keep references to the objects behind Parts. The tracking routes are built by one
 * function and registered under the base path its caller gives.
 */
#include "demo_server/routes.h"

#include <memory>
#include <mutex>
#include <random>

#include "demo_server/http_answers.h"
#include "demo_server/route_groups.h"
#include "demo_server/sample.h"

namespace demo {

namespace {

// Draws for --fail-rate, from any of the server's threads.
class FailureDraw {
 public:
  explicit FailureDraw(unsigned seed) : rng_(seeded_generator(seed)) {}

  // A draw changes the generator's state, so the lock is held until the number is made. The result
  // lies in [0, 1), so a rate of 1 fails each request that is drawn for.
  double unit() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
  }

 private:
  std::mutex mu_;
  std::mt19937 rng_;
};

}  // namespace

void add_routes(httplib::Server& server, Parts bot) {
  const Options& opt = bot.options;
  // Failure injection and the administrator token check happen before routing.
  auto draw = std::make_shared<FailureDraw>(opt.seed);
  // The shared pointer keeps the handler copyable, as std::function needs, although FailureDraw
  // holds a mutex and cannot be copied.
  server.set_pre_routing_handler([&opt, draw](const httplib::Request& req, httplib::Response& res) {
    for (auto& prefix : opt.fail_paths)
      if (req.path.rfind(prefix, 0) == 0) {
        send_error(res, 503, "Демо: сбой по запросу (--fail " + prefix + ")");
        return httplib::Server::HandlerResponse::Handled;
      }
    if (opt.fail_rate > 0 && req.path != "/api/health" && draw->unit() < opt.fail_rate) {
      send_error(res, 500, "Демо: случайный сбой");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Veltrin paths go by their own session instead of the administrator token, except site-link,
    // which has to present the token when one is set.
    bool veltrin = req.path.rfind("/api/veltrin/", 0) == 0;
    bool admin_path = !veltrin || req.path == "/api/veltrin/auth/site-link";
    if (admin_path && !opt.token.empty() && req.get_header_value("X-Admin-Token") != opt.token) {
      send_error(res, 401, "Unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  Journal& journal = bot.journal;
  server.set_logger([&journal](const httplib::Request& req, const httplib::Response& res) {
    if (req.path.rfind("/api/veltrin/", 0) == 0 && req.path.find("/live") == std::string::npos)
      journal.log_info("http", req.method + " " + req.path + " " + std::to_string(res.status));
  });

  add_admin_routes(server, bot);
  add_veltrin_routes(server, bot);

  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A refusal that already carries a body keeps it; only an empty one, such as for an unmatched
    // path, gets this text.
    if (res.body.empty()) send_error(res, res.status, "Not Found");
  });
}

void add_tracking_routes(httplib::Server& server, Parts bot, const std::string& base,
                         bool veltrin) {
  VeltrinUsers& users = bot.users;
  Market& market = bot.market;
  auto session_ok = [&users, veltrin](const httplib::Request& req, httplib::Response& res) {
    Json profile;
    return !veltrin || require_session(req, res, users, profile);
  };
  // The group takes one path segment and httplib matches the whole path, so /7/chart cannot land
  // here and the order of the three registrations does not matter.
  server.Get(base + R"(/([^/]+))",
             [&market, session_ok](const httplib::Request& req, httplib::Response& res) {
               if (!session_ok(req, res)) return;
               Json out;
               if (!market.tracking_detail(id_of(req), out))
                 return send_error(res, 404, "Сигнал не найден");
               send_json(res, out);
             });
  server.Get(base + R"(/([^/]+)/chart)",
             [&market, session_ok](const httplib::Request& req, httplib::Response& res) {
               if (!session_ok(req, res)) return;
               Json out;
               std::string err;
               std::string tf = req.has_param("tf") ? req.get_param_value("tf") : "1m";
               if (!market.tracking_chart(id_of(req), tf, out, err))
                 return send_error(res, 404, "Сигнал не найден");
               if (!err.empty()) return send_error(res, 400, err);
               send_json(res, out);
             });
  server.Get(base + R"(/([^/]+)/live)",
             [&market, session_ok](const httplib::Request& req, httplib::Response& res) {
               if (!session_ok(req, res)) return;
               Json out;
               if (!market.tracking_live(id_of(req), out))
                 return send_error(res, 404, "Сигнал не найден");
               send_json(res, out);
             });
}

}  // namespace demo
