// Demo bot server for the panel: a stand-in for the market-signal bot that answers every
// administrator and Veltrin endpoint the panel calls (routes.h), with sample data that changes
// while it runs: prices move, new signals appear, take-profits are hit, logs grow, settings
// persist until it stops, sign-ins issue session tokens and the Analyzer answers after a short
// delay. The command line is in options.h.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <httplib.h>

#include "demo_server/admin_state.h"
#include "demo_server/journal.h"
#include "demo_server/market.h"
#include "demo_server/options.h"
#include "demo_server/routes.h"
#include "demo_server/veltrin_users.h"
#include "support/logging.h"

namespace {

std::atomic<httplib::Server*> g_server{nullptr};

void on_signal(int) {
  if (auto* s = g_server.load()) s->stop();
}

}  // namespace

int main(int argc, char** argv) {
  demo::Options opt;
  if (!demo::parse_args(argc, argv, opt)) {
    demo::print_usage();
    return 2;
  }
  auto& logger = logging::get("demo_bot_server");

  demo::Journal journal;
  demo::AdminState admin(journal, opt.seed);
  demo::Market market(admin, journal, opt.signal_every, opt.seed);
  demo::VeltrinUsers users(journal);
  journal.log_info("bot",
                   "Демо-сервер бота запущен, символов: " + std::to_string(market.symbol_count()));

  httplib::Server server;
  g_server = &server;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  demo::add_routes(server, {opt, journal, admin, market, users});

  std::atomic<bool> running{true};
  market.start_clock();
  std::thread clock([&] {
    while (running) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (running) market.tick();
    }
  });

  // Port 0 takes any free port; the log line names the one taken.
  const int port = opt.port == 0
                       ? server.bind_to_any_port(opt.host.c_str())
                       : (server.bind_to_port(opt.host.c_str(), opt.port) ? opt.port : -1);
  if (port <= 0) {
    logger.error("cannot listen on {}:{}", opt.host, opt.port);
    running = false;
    clock.join();
    return 1;
  }
  logger.info("listening on http://{}:{}", opt.host, port);
  server.listen_after_bind();
  running = false;
  clock.join();
  g_server = nullptr;
  logging::flush_all();
  return 0;
}
