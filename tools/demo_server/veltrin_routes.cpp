// The Veltrin endpoints: sign-ins, profile, session refresh, the Analyzer, and the lists a
// session may read.
#include <chrono>
#include <thread>

#include "demo_server/http_answers.h"
#include "demo_server/route_groups.h"
#include "support/text.h"

namespace demo {

// A missing header reads as an empty string, which user_of refuses, so it ends in the same 401 as
// an unknown token. On false the answer is already in res and the caller must return without
// writing another; profile is filled only on true.
bool require_session(const httplib::Request& req, httplib::Response& res, VeltrinUsers& users,
                     Json& profile) {
  if (!users.user_of(req.get_header_value("X-Veltrin-Session"), profile)) {
    send_error(res, 401, "Unauthorized");
    return false;
  }
  return true;
}

// The three sign-in routes issue a session and so ask for none; the others start with
// require_session. Parts is passed by value and ends with this call, so the handlers capture
// references to the objects it points to, and a copy of the delay, but not bot itself.
void add_veltrin_routes(httplib::Server& server, Parts bot) {
  VeltrinUsers& users = bot.users;
  Market& market = bot.market;
  AdminState& admin = bot.admin;
  const double analyze_delay = bot.options.analyze_delay;

  server.Post(
      "/api/veltrin/auth/guest", [&users](const httplib::Request& req, httplib::Response& res) {
        Json body;
        if (!parse_body(req, res, body)) return;
        std::string device = body.is_object() ? body.value("device_id", std::string()) : "";
        // A device_id of "abcdef0123456789" gives "g-abcdef012345"; a body without one, or one
        // that is not an object, gives "g-anon". The id must come out the same at each sign-in,
        // because sign_in finds the earlier Analyzer use by it.
        std::string uid = "g-" + (device.empty() ? std::string("anon") : device.substr(0, 12));
        send_json(res, users.sign_in({{"user_id", uid},
                                      {"name", "Гость"},
                                      {"is_guest", true},
                                      {"is_admin", false},
                                      {"has_access", false},
                                      {"has_paid_access", false},
                                      {"has_volume_access", false},
                                      {"telegram_id", nullptr},
                                      {"analyze_limit", 5}}));
      });
  server.Post("/api/veltrin/auth/telegram", [&users](const httplib::Request& req,
                                                     httplib::Response& res) {
    Json body;
    if (!parse_body(req, res, body)) return;
    if (!body.is_object() || !body.contains("id") || !body.contains("hash"))
      return send_error(res, 400, "Нет данных Telegram: нужны id и hash");
    Json id = body["id"];
    // The name falls back from first_name to username and then to a fixed word.
    std::string name = body.value("first_name", body.value("username", "Telegram"));
    // An id sent as the number 12345 and one sent as the string "12345" both give "tg-12345":
    // dump() on a string would put quotes into the user_id. telegram_id keeps the type it came in.
    send_json(res, users.sign_in(
                       {{"user_id", "tg-" + (id.is_string() ? id.get<std::string>() : id.dump())},
                        {"name", name},
                        {"username", body.value("username", "")},
                        {"is_guest", false},
                        {"is_admin", false},
                        {"has_access", true},
                        {"has_paid_access", false},
                        {"has_volume_access", false},
                        {"telegram_id", id},
                        {"analyze_limit", 30}}));
  });
  server.Post("/api/veltrin/auth/site-link",
              [&users](const httplib::Request& req, httplib::Response& res) {
                Json body;
                if (!parse_body(req, res, body)) return;
                // A blank link, or a body that is not an object, is a malformed request (400); a
                // link that is there but not recognised is refused (403).
                std::string link = body.is_object() ? values::trimmed(body.value("link", "")) : "";
                if (link.empty()) return send_error(res, 400, "Пустая ссылка входа");
                if (link.find("veltrin") == std::string::npos)
                  return send_error(res, 403, "Ссылка входа недействительна");
                bool is_admin = link.find("admin") != std::string::npos;
                // There are just two user ids here, so sign_in carries the Analyzer count over
                // from an earlier sign-in of the same kind. analyze_limit is the figure
                // take_analyze later compares that count with.
                send_json(res, users.sign_in({{"user_id", is_admin ? "site-admin" : "site-user"},
                                              {"name", is_admin ? "Администратор" : "Подписчик"},
                                              {"is_guest", false},
                                              {"is_admin", is_admin},
                                              {"has_access", true},
                                              {"has_paid_access", true},
                                              {"has_volume_access", is_admin},
                                              {"telegram_id", nullptr},
                                              {"analyze_limit", is_admin ? 500 : 100}}));
              });
  server.Get("/api/veltrin/me", [&users](const httplib::Request& req, httplib::Response& res) {
    Json profile;
    if (!require_session(req, res, users, profile)) return;
    send_json(res, profile);
  });
  server.Post("/api/veltrin/auth/refresh",
              [&users](const httplib::Request& req, httplib::Response& res) {
                Json profile;
                if (!require_session(req, res, users, profile)) return;
                // The session check above has to come first: refresh looks the token up with
                // operator[], which would create an empty user for an unknown one.
                send_json(res, users.refresh(req.get_header_value("X-Veltrin-Session")));
              });
  server.Post("/api/veltrin/analyze", [&users, &market, analyze_delay](const httplib::Request& req,
                                                                       httplib::Response& res) {
    Json profile, body;
    // The || stops at the first failure, and each helper has then sent its own answer, so only one
    // is written.
    if (!require_session(req, res, users, profile) || !parse_body(req, res, body)) return;
    std::string query = body.is_object() ? body.value("query", "") : "";
    // " /BTC " becomes "btc" and "//top" becomes "top". A query of "/" alone ends up empty and is
    // refused below before a use is counted.
    std::string normalized = text_util::ascii_lower(values::trimmed(query));
    while (!normalized.empty() && normalized[0] == '/') normalized.erase(0, 1);
    if (normalized.empty()) return send_error(res, 400, "Пустой запрос к Анализеру");
    int used = 0, limit = 0;
    // Counted before the wait, so that parallel requests cannot all pass the limit while they
    // sleep. A query that ends in the 502 below has spent its use as well.
    if (!users.take_analyze(req.get_header_value("X-Veltrin-Session"), used, limit))
      return send_error(res, 429, "Daily analyze limit reached");
    bool top = normalized == "top" || normalized == "topcoins";
    // A delay of 3 gives 3000 ms, or 6000 ms for the top lists. Only this request's thread sleeps:
    // take_analyze has released its lock, so other sessions can go on using the users and the
    // market.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(analyze_delay * (top ? 2000 : 1000))));
    if (normalized.find("error") != std::string::npos ||
        normalized.find("ошибка") != std::string::npos)
      return send_json(res, Json::object(), 502);  // the exchange did not answer
    Json out = market.analyze_answer(values::trimmed(query), normalized);
    // The market knows nothing of users, so the limits are added here. The count includes this
    // query: a new guest's first answer says used 1, limit 5.
    out["limits"] = {{"used", used}, {"limit", limit}};
    send_json(res, out);
  });
  server.Get("/api/veltrin/ban-list",
             [&users, &admin](const httplib::Request& req, httplib::Response& res) {
               Json profile;
               if (!require_session(req, res, users, profile)) return;
               send_json(res, admin.veltrin_bans());
             });
  server.Get("/api/veltrin/tracking",
             [&users, &market](const httplib::Request& req, httplib::Response& res) {
               Json profile;
               if (!require_session(req, res, users, profile)) return;
               send_json(res, market.tracking_list(true));
             });
  server.Get("/api/veltrin/signals",
             [&users, &market](const httplib::Request& req, httplib::Response& res) {
               Json profile;
               if (!require_session(req, res, users, profile)) return;
               send_json(res, market.signals(int_param(req, "hours", 168),
                                             int_param(req, "limit", 200), true));
             });
  server.Get("/api/veltrin/signals/outcomes", [&users, &market](const httplib::Request& req,
                                                                httplib::Response& res) {
    Json profile;
    if (!require_session(req, res, users, profile)) return;
    send_json(res, market.outcomes(int_param(req, "hours", 168), int_param(req, "limit", 200)));
  });
  // These patterns need a further segment after the base, so they leave the plain list route above
  // alone; true makes each of them ask for a session.
  add_tracking_routes(server, bot, "/api/veltrin/tracking", true);
}

}  // namespace demo
