// The simulated market and the bot's signals: prices that move, new signals at random, targets
// and stops reached, the lists of signals, outcomes and tracked signals, candle charts and the
// Analyzer's answers. Safe to use from any thread; it reads the settings from the admin state
// and writes to the journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "demo_server/admin_state.h"
#include "demo_server/journal.h"
#include "support/values.h"

namespace demo {

class Market {
 public:
  // Starts with some history, so that the lists are not empty on a fresh start, and some log.
  // A new signal comes about every `signal_every` seconds.
  Market(AdminState& admin, Journal& journal, double signal_every, unsigned seed);

  std::size_t symbol_count() const;

  // Plans the first new signal from now; then tick() moves the market (every two seconds).
  void start_clock();
  void tick();

  SignalCounts counts();

  Json signals(int hours, int limit, bool veltrin_feed);
  Json outcomes(int hours, int limit);
  Json tracking_list(bool veltrin_feed);

  // These answer false for an unknown signal.
  bool set_tracking(int id, bool enabled, Json& out);
  bool tracking_detail(int id, Json& out);
  // An unknown timeframe answers true with `err` set.
  bool tracking_chart(int id, const std::string& tf, Json& out, std::string& err);
  bool tracking_live(int id, Json& out);

  // `normalized`: the query trimmed, in lower case, without a leading "/".
  Json analyze_answer(const std::string& query, const std::string& normalized);

 private:
  struct Symbol {
    std::string name;
    double price;
    double vol;  // typical relative move per minute
  };

  struct Event {
    std::int64_t ts;
    std::string text;
  };

  struct Signal {
    int id = 0;
    std::string type = "signal";  // "signal", or "tp" for a take-profit announcement
    int parent_id = 0;
    std::string symbol;
    std::string side;  // "long" or "short"
    double entry = 0;
    std::vector<double> targets;
    double stop = 0;
    double change_pct = 0;
    double volume_usdt = 0;
    std::string timeframe;
    std::string strategy;
    int score = 0;
    std::int64_t created = 0;
    bool tracking = false;
    bool veltrin = true;
    std::string status = "open";  // open, tp1, tp2, tp3, sl, closed
    int tp_hits = 0;
    double max_pnl = 0;
    double min_pnl = 0;
    double exit_price = 0;
    std::int64_t closed = 0;
    std::vector<Event> events;
  };

  Signal* find_locked(int id);
  const Symbol* symbol_locked(const std::string& name) const;
  double price_of_locked(const std::string& name) const;
  static double pnl(const Signal& s, double price);
  Json signal_json_locked(const Signal& s, bool with_live) const;
  void add_signal_locked(std::int64_t ts, const Json& settings);
  void update_signals_locked(std::int64_t now, const Json& settings);
  void schedule_next_signal_locked(std::int64_t now);
  std::string random_log_line_locked();

  AdminState& admin_;
  Journal& journal_;
  const double signal_every_;
  mutable std::mutex mu_;
  std::mt19937 rng_;
  std::int64_t next_signal_at_ = 0;
  int last_id_ = 1000;
  std::vector<Symbol> symbols_;
  std::deque<Signal> signals_;
};

}  // namespace demo
