/*
 * Simulates a market: prices take random steps, and signals are created, reach their targets and
 * close as the prices move. The constructor fills in a past, start_clock() sets when the next
 * signal is due, and each tick() then moves prices, updates signals and perhaps adds one. The
 * other public methods read or change the same data under mu_ and answer in JSON; helpers ending
 * in _locked expect the caller to hold mu_ already. signals_ mixes signals with "tp" announcements
 * and is kept in order of creation, which the time-limited lists rely on. The journal's lock is
 * taken inside mu_, and the journal never calls back.
 */
#include "demo_server/market.h"

#include <algorithm>
#include <cmath>

#include "demo_server/clock.h"
#include "demo_server/sample.h"
#include "support/text.h"

namespace demo {

Market::Market(AdminState& admin, Journal& journal, double signal_every, unsigned seed)
    : admin_(admin), journal_(journal), signal_every_(signal_every), rng_(seeded_generator(seed)) {
  symbols_ = {
      {"BTCUSDT", 67250.0, 0.0012}, {"ETHUSDT", 3480.0, 0.0016},      {"SOLUSDT", 172.4, 0.0024},
      {"BNBUSDT", 598.2, 0.0014},   {"XRPUSDT", 0.5231, 0.0022},      {"DOGEUSDT", 0.1582, 0.003},
      {"ADAUSDT", 0.4615, 0.0023},  {"AVAXUSDT", 36.82, 0.0027},      {"LINKUSDT", 17.36, 0.0025},
      {"TONUSDT", 6.914, 0.0026},   {"ARBUSDT", 1.082, 0.0031},       {"OPUSDT", 2.415, 0.0032},
      {"SUIUSDT", 1.274, 0.0035},   {"PEPEUSDT", 0.00001234, 0.0045}, {"WIFUSDT", 2.861, 0.0042},
      {"NEARUSDT", 6.482, 0.0028},  {"APTUSDT", 9.214, 0.0029},       {"INJUSDT", 27.35, 0.0033},
  };
  const Json settings = admin_.settings();
  std::lock_guard<std::mutex> lock(mu_);
  const std::int64_t started = now_sec();
  // The past starts 30 hours back and advances 600 to 5999 seconds per signal, so 26 average steps
  // of 55 minutes cover about 24 hours. The check in the loop matters when long steps add up: it
  // keeps signals out of the last two minutes and the future.
  std::int64_t t = started - 3600 * 30;
  for (int i = 0; i < 26; ++i) {
    t += 600 + static_cast<std::int64_t>(rng_() % 5400);
    if (t > started - 120) break;
    // Prices do not move during this loop, so every past signal has its symbol's starting price as
    // its entry, whatever its age.
    add_signal_locked(t, settings);
  }
  for (int i = 0; i < 60; ++i) journal_.add_line(random_log_line_locked());
}

std::size_t Market::symbol_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return symbols_.size();
}

// Must run before the first tick(), which compares the clock with the due time set here.
void Market::start_clock() {
  std::lock_guard<std::mutex> lock(mu_);
  schedule_next_signal_locked(now_sec());
}

void Market::tick() {
  // One copy of the settings serves the whole tick, so a change made meanwhile takes effect on the
  // next one. It is fetched before mu_ is taken, which keeps the call into admin_ outside this
  // lock.
  const Json settings = admin_.settings();
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t now = now_sec();
  for (auto& s : symbols_) {
    // The step is relative to the price: BTCUSDT with 0.0012 gets a deviation of 0.00072, about 48
    // on a price of 67250.
    std::normal_distribution<double> d(0.0, s.vol * 0.6);
    s.price *= 1.0 + d(rng_);
  }
  // Runs after the price step and before a new signal is added, so targets are tested against
  // fresh prices and a new signal is first tested on the next tick.
  update_signals_locked(now, settings);
  // While the scanner is off the due time stays where it was, so once it has passed, switching the
  // scanner on yields a signal at the next tick.
  if (settings.value("scanner_enabled", true) && now >= next_signal_at_) {
    add_signal_locked(now, settings);
    schedule_next_signal_locked(now);
  }
  std::uniform_int_distribution<int> lines(0, 2);
  for (int i = lines(rng_); i > 0; --i) journal_.add_line(random_log_line_locked());
}

SignalCounts Market::counts() {
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t now = now_sec();
  SignalCounts counts;
  for (auto& s : signals_) {
    // Take-profit announcements count only towards stored.
    if (s.type != "signal") continue;
    if (s.created >= now - 86400) ++counts.last_24h;
    // A signal that has hit targets but not closed has a status such as "tp1", so the prefix
    // counts it as open; "sl" and "closed" do not match.
    if (s.status == "open" || s.status.rfind("tp", 0) == 0) ++counts.open;
    if (s.tracking && s.closed == 0) ++counts.tracked;
  }
  counts.stored = signals_.size();
  return counts;
}

Json Market::signals(int hours, int limit, bool veltrin_feed) {
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t since = now_sec() - static_cast<std::int64_t>(hours) * 3600;
  Json items = Json::array();
  for (auto it = signals_.rbegin(); it != signals_.rend(); ++it) {
    // The size is cast to int so that a negative limit compares as negative and gives an empty
    // list, as 0 does.
    if (static_cast<int>(items.size()) >= limit) break;
    // Walking from the newest, the first signal that is too old ends the search, because those
    // before it in signals_ were created no later.
    if (it->created < since) break;
    if (veltrin_feed && !it->veltrin) continue;
    items.push_back(signal_json_locked(*it, false));
  }
  return {{"items", items}, {"hours", hours}, {"limit", limit}};
}

Json Market::outcomes(int hours, int limit) {
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t since = now_sec() - static_cast<std::int64_t>(hours) * 3600;
  Json items = Json::array();
  for (auto it = signals_.rbegin(); it != signals_.rend(); ++it) {
    if (static_cast<int>(items.size()) >= limit || it->created < since) break;
    if (it->type != "signal" || !it->veltrin) continue;
    // A signal stopped after reaching a target is "closed", not "sl", and keeps its tp_hits, so it
    // is reported as "tp" even if its final pnl is negative.
    std::string result = it->status == "sl" ? "sl" : it->tp_hits > 0 ? "tp" : "open";
    double exit = it->closed ? it->exit_price : price_of_locked(it->symbol);
    items.push_back({{"id", it->id},
                     {"symbol", it->symbol},
                     {"side", it->side},
                     {"entry", it->entry},
                     {"exit_price", round_to(exit, price_digits(exit))},
                     {"result", result},
                     {"tp_hits", it->tp_hits},
                     {"pnl_pct", round_to(pnl(*it, exit), 2)},
                     {"max_pnl_pct", round_to(it->max_pnl, 2)},
                     {"created_at", iso_time(it->created)},
                     {"closed_at", it->closed ? Json(iso_time(it->closed)) : Json(nullptr)}});
  }
  return {{"items", items}};
}

Json Market::tracking_list(bool veltrin_feed) {
  std::lock_guard<std::mutex> lock(mu_);
  Json items = Json::array();
  for (auto it = signals_.rbegin(); it != signals_.rend(); ++it) {
    if (it->type != "signal") continue;
    // The two lists follow different rules: the Veltrin feed shows its signals until they close,
    // whatever their tracking flag, while the administrator's list follows the flag alone and so
    // keeps closed signals that are still tracked.
    if (veltrin_feed ? (!it->veltrin || it->closed) : !it->tracking) continue;
    items.push_back(signal_json_locked(*it, true));
    if (items.size() >= 40) break;
  }
  return {{"items", items}};
}

bool Market::set_tracking(int id, bool enabled, Json& out) {
  std::lock_guard<std::mutex> lock(mu_);
  Signal* s = find_locked(id);
  // An unknown id leaves out untouched; it may also belong to a signal already dropped from the
  // front of signals_.
  if (!s) return false;
  s->tracking = enabled;
  s->events.push_back({now_sec(), enabled ? "Трекинг включён" : "Трекинг выключен"});
  journal_.log_info("tracker", std::string(enabled ? "tracking on" : "tracking off") + " #" +
                                   std::to_string(id) + " " + s->symbol);
  out = {{"ok", true}, {"id", id}, {"tracking", enabled}};
  return true;
}

bool Market::tracking_detail(int id, Json& out) {
  std::lock_guard<std::mutex> lock(mu_);
  Signal* s = find_locked(id);
  if (!s) return false;
  out = signal_json_locked(*s, true);
  Json targets = Json::array();
  // Targets are hit strictly in list order, so tp_hits alone tells which are done: with tp_hits at
  // 2, n = 1 and n = 2 are hit and n = 3 is not.
  for (std::size_t i = 0; i < s->targets.size(); ++i)
    targets.push_back(
        {{"n", i + 1}, {"price", s->targets[i]}, {"hit", static_cast<int>(i) < s->tp_hits}});
  out["targets"] = targets;
  out["max_pnl_pct"] = round_to(s->max_pnl, 2);
  out["min_pnl_pct"] = round_to(s->min_pnl, 2);
  Json events = Json::array();
  for (auto& e : s->events) events.push_back({{"time", iso_time(e.ts)}, {"text", e.text}});
  out["events"] = events;
  return true;
}

// False means only that the id is unknown. An unknown timeframe returns true with err set and out
// unfilled, so the caller has to look at err before using out.
bool Market::tracking_chart(int id, const std::string& tf, Json& out, std::string& err) {
  int step = timeframe_seconds(tf);
  if (step == 0) {
    err = "Неизвестный таймфрейм: " + tf;
    return true;
  }
  std::lock_guard<std::mutex> lock(mu_);
  Signal* s = find_locked(id);
  if (!s) return false;
  const Symbol* sym = symbol_locked(s->symbol);
  // Volatility grows with the square root of time: a step of 3600 seconds multiplies the symbol's
  // value by about 7.75, so 0.0012 becomes about 0.0093 per candle.
  double vol = (sym ? sym->vol : 0.002) * std::sqrt(step / 60.0);
  // A generator of its own, seeded by id and step, repeats the same shape for the same signal and
  // timeframe on each request, and leaves the sequence of rng_ undisturbed.
  std::mt19937 gen(static_cast<unsigned>(id * 7919 + step));
  std::normal_distribution<double> d(0.0, vol);
  std::int64_t now = now_sec();
  // Rounds down to the start of the current candle: with a step of 300, 1000030 gives 999900.
  std::int64_t last = now - now % step;
  const int n = 160;
  // Candles are built backwards from the live price. Each open becomes the close of the candle
  // before it, so neighbours join without a gap and the newest candle ends at the current price;
  // the reversal after the loop puts the oldest first.
  double close = price_of_locked(s->symbol);
  std::vector<Json> candles;
  for (int i = 0; i < n; ++i) {
    double open = close * (1.0 - d(gen));
    double high = std::max(open, close) * (1.0 + std::abs(d(gen)) * 0.6);
    double low = std::min(open, close) * (1.0 - std::abs(d(gen)) * 0.6);
    int dg = price_digits(close);
    std::uniform_real_distribution<double> v(0.4, 2.2);
    candles.push_back({{"time", last - static_cast<std::int64_t>(i) * step},
                       {"open", round_to(open, dg)},
                       {"high", round_to(high, dg)},
                       {"low", round_to(low, dg)},
                       {"close", round_to(close, dg)},
                       {"volume", std::round(v(gen) * 1e5 * step / 60.0)}});
    close = open;
  }
  std::reverse(candles.begin(), candles.end());
  out = {{"id", id},           {"symbol", s->symbol},     {"tf", tf},
         {"candles", candles}, {"entry", s->entry},       {"targets", s->targets},
         {"stop", s->stop},    {"created_ts", s->created}};
  return true;
}

bool Market::tracking_live(int id, Json& out) {
  std::lock_guard<std::mutex> lock(mu_);
  Signal* s = find_locked(id);
  if (!s) return false;
  // A closed signal answers with its exit price, so its pnl stays fixed while the market moves on.
  double p = s->closed ? s->exit_price : price_of_locked(s->symbol);
  int dg = price_digits(p);
  out = {{"id", id},
         {"symbol", s->symbol},
         {"price", round_to(p, dg)},
         {"bid", round_to(p * 0.9999, dg)},
         {"ask", round_to(p * 1.0001, dg)},
         {"pnl_pct", round_to(pnl(*s, p), 2)},
         {"status", s->status},
         {"tp_hits", s->tp_hits},
         {"updated_at", iso_time(now_sec())}};
  return true;
}

Json Market::analyze_answer(const std::string& query, const std::string& normalized) {
  std::lock_guard<std::mutex> lock(mu_);
  Json items = Json::array();
  std::string answer;
  if (normalized == "top" || normalized == "topcoins") {
    // The shuffle works on a copy and the loop takes its first eight entries, so no symbol
    // repeats; symbols_ must hold at least eight, and the constructor gives it 18.
    std::vector<Symbol> sorted = symbols_;
    std::shuffle(sorted.begin(), sorted.end(), rng_);
    std::uniform_real_distribution<double> ch(-6.0, 12.0);
    std::uniform_int_distribution<int> sc(55, 97);
    answer = "Топ монет по импульсу и объёму за последние 4 часа:\n";
    for (int i = 0; i < 8; ++i) {
      const Symbol& s = sorted[i];
      double change = round_to(ch(rng_), 2);
      int score = sc(rng_);
      items.push_back({{"symbol", s.name},
                       {"price", round_to(s.price, price_digits(s.price))},
                       {"change_pct", change},
                       {"score", score},
                       {"comment", change > 0 ? "Рост на объёме" : "Откат к поддержке"}});
      answer += std::to_string(i + 1) + ". " + s.name + " — оценка " + std::to_string(score) +
                ", изменение " + Json(change).dump() + "%\n";
    }
  } else {
    std::string sym = text_util::ascii_upper(normalized);
    // A bare ticker gets the suffix, so "btc" looks up BTCUSDT, while "btcusdt" is only put in
    // upper case.
    if (sym.find("USDT") == std::string::npos) sym += "USDT";
    const Symbol* s = symbol_locked(sym);
    if (s) {
      std::uniform_int_distribution<int> sc(40, 95);
      int score = sc(rng_);
      answer = s->name + ": цена " + Json(round_to(s->price, price_digits(s->price))).dump() +
               ". Тренд на 1h " + (score > 65 ? "восходящий" : "боковой") +
               ", объём выше среднего. Оценка сетапа: " + std::to_string(score) + "/100.";
      items.push_back({{"symbol", s->name},
                       {"price", round_to(s->price, price_digits(s->price))},
                       {"score", score}});
    } else {
      answer = "По запросу «" + query +
               "» монета не найдена. Попробуйте тикер (например, BTC) или команду top.";
    }
  }
  return {{"query", query},
          {"answer", answer},
          {"items", items},
          {"generated_at", iso_time(now_sec())}};
}

// Use the pointer only while mu_ is held: add_signal_locked drops old signals, perhaps the one it
// points to.
Market::Signal* Market::find_locked(int id) {
  for (auto& s : signals_)
    if (s.id == id) return &s;
  return nullptr;
}

const Market::Symbol* Market::symbol_locked(const std::string& name) const {
  for (auto& s : symbols_)
    if (s.name == name) return &s;
  return nullptr;
}

double Market::price_of_locked(const std::string& name) const {
  const Symbol* s = symbol_locked(name);
  return s ? s->price : 1.0;
}

// The result is a percentage of the entry, positive when the side gains: from 100 to 97 it is -3
// for a long and 3 for a short. The entry must not be zero.
double Market::pnl(const Signal& s, double price) {
  double r = (price - s.entry) / s.entry * 100.0;
  return s.side == "long" ? r : -r;
}

// Here "price" repeats the entry; the market price appears as current_price, and only with
// with_live.
Json Market::signal_json_locked(const Signal& s, bool with_live) const {
  Json j = {{"id", s.id},
            {"type", s.type},
            {"symbol", s.symbol},
            {"side", s.side},
            {"price", s.entry},
            {"entry", s.entry},
            {"targets", s.targets},
            {"stop", s.stop},
            {"change_pct", s.change_pct},
            {"volume_usdt", s.volume_usdt},
            {"timeframe", s.timeframe},
            {"strategy", s.strategy},
            {"score", s.score},
            {"status", s.status},
            {"tp_hits", s.tp_hits},
            {"tracking", s.tracking},
            {"created_at", iso_time(s.created)},
            {"created_ts", s.created}};
  if (s.type == "tp") {
    j["parent_id"] = s.parent_id;
    // The first event of an announcement is its own text; later ones, such as a tracking switch,
    // are appended behind it.
    j["text"] = s.events.empty() ? "" : s.events.front().text;
  }
  if (with_live) {
    double p = s.closed ? s.exit_price : price_of_locked(s.symbol);
    j["current_price"] = round_to(p, price_digits(p));
    j["pnl_pct"] = round_to(pnl(s, p), 2);
    j["closed_at"] = s.closed ? Json(iso_time(s.closed)) : Json(nullptr);
  }
  return j;
}

// ts must not be earlier than the newest stored signal, or the lists that stop at the first old
// entry would miss some.
void Market::add_signal_locked(std::int64_t ts, const Json& settings) {
  std::uniform_int_distribution<std::size_t> pick(0, symbols_.size() - 1);
  Symbol& sym = symbols_[pick(rng_)];
  static const char* tfs[] = {"5m", "15m", "1h"};
  static const char* strategies[] = {"momentum", "breakout", "volume-spike", "reversal"};
  Signal s;
  // Signals and announcements draw from one counter, so an id is unique across both and
  // find_locked needs no type.
  s.id = ++last_id_;
  s.symbol = sym.name;
  s.side = (rng_() % 3 == 0) ? "short" : "long";
  int dg = price_digits(sym.price);
  s.entry = round_to(sym.price, dg);
  double dir = s.side == "long" ? 1.0 : -1.0;
  Json tp = settings.value("take_profit_pct", Json::array({1.5, 3.0, 5.0}));
  // Targets lie on the gaining side of the entry and the stop on the losing side. With 1.5, 3 and
  // 5 percent and a stop of 2, a long at 100 gets 101.5, 103, 105 and 98; a short gets 98.5, 97,
  // 95 and 102. Entries that are not numbers are skipped, so the list can end up empty.
  for (auto& pct : tp)
    if (pct.is_number())
      s.targets.push_back(round_to(s.entry * (1 + dir * pct.get<double>() / 100), dg));
  s.stop = round_to(s.entry * (1 - dir * settings.value("stop_loss_pct", 2.0) / 100), dg);
  std::uniform_real_distribution<double> ch(2.5, 9.5);
  std::uniform_real_distribution<double> vol(4e6, 2.5e8);
  std::uniform_int_distribution<int> score(52, 98);
  s.change_pct = round_to(dir * ch(rng_), 2);
  s.volume_usdt = std::round(vol(rng_));
  s.timeframe = tfs[rng_() % 3];
  s.strategy = strategies[rng_() % 4];
  s.score = score(rng_);
  s.created = ts;
  s.tracking = settings.value("tracking_auto", true) && (rng_() % 2 == 0);
  s.veltrin = rng_() % 4 != 0;
  s.events.push_back({ts, "Сигнал создан по цене " + Json(s.entry).dump()});
  // Once more than 600 are stored the oldest go, whether or not they have closed.
  signals_.push_back(s);
  while (signals_.size() > 600) signals_.pop_front();
  const std::string side = text_util::ascii_upper(s.side);
  journal_.note("Новый сигнал #" + std::to_string(s.id) + " " + s.symbol + " " + side);
  journal_.log_info("scanner", "signal #" + std::to_string(s.id) + " " + s.symbol + " " + side +
                                   " entry=" + Json(s.entry).dump() + " tf=" + s.timeframe +
                                   " score=" + std::to_string(s.score));
}

void Market::update_signals_locked(std::int64_t now, const Json& settings) {
  // Announcements are gathered here and appended after the loop, since adding to signals_ inside
  // it would change the container being walked.
  std::vector<Signal> announcements;
  for (auto& s : signals_) {
    if (s.type != "signal" || s.closed) continue;
    double p = price_of_locked(s.symbol);
    double gain = pnl(s, p);
    s.max_pnl = std::max(s.max_pnl, gain);
    s.min_pnl = std::min(s.min_pnl, gain);
    bool is_long = s.side == "long";
    // A loop, because one price step can pass several targets: with 101.5 and 103, a long that
    // jumps to 103.4 gets TP1 and TP2 in the same tick, each with its own announcement. The first
    // target not reached ends it, so targets after that one wait even if the price has passed
    // them.
    while (s.tp_hits < static_cast<int>(s.targets.size())) {
      double t = s.targets[s.tp_hits];
      if (is_long ? p < t : p > t) break;
      ++s.tp_hits;
      s.status = "tp" + std::to_string(s.tp_hits);
      std::string text = "TP" + std::to_string(s.tp_hits) + " достигнут по " + Json(t).dump();
      s.events.push_back({now, text});
      Signal a;
      a.id = ++last_id_;
      a.type = "tp";
      a.parent_id = s.id;
      a.symbol = s.symbol;
      a.side = s.side;
      a.entry = s.entry;
      a.targets = s.targets;
      a.stop = s.stop;
      // The announcement states the gain at the target, not at the current price: 1.5 for a target
      // of 101.5 on an entry of 100, even when the price is already 103.4.
      a.change_pct = round_to(pnl(s, t), 2);
      a.volume_usdt = s.volume_usdt;
      a.timeframe = s.timeframe;
      a.strategy = s.strategy;
      a.score = s.score;
      a.created = now;
      a.veltrin = s.veltrin;
      a.status = s.status;
      a.tp_hits = s.tp_hits;
      a.events.push_back({now, s.symbol + ": " + text});
      announcements.push_back(a);
      journal_.note(s.symbol + ": " + text);
      journal_.log_info("tracker", "#" + std::to_string(s.id) + " " + s.symbol + " TP" +
                                       std::to_string(s.tp_hits) + " hit");
    }
    bool stopped = is_long ? p <= s.stop : p >= s.stop;
    // Without the check for an empty list, a signal with no targets would have 0 of 0 hit and
    // close at once as complete.
    bool done = s.tp_hits == static_cast<int>(s.targets.size()) && !s.targets.empty();
    // The default of 48 hours is 172800 seconds, longer than the 30 hours of past that the
    // constructor creates.
    bool expired = now - s.created > 3600 * settings.value("tracking_max_hours", 48);
    if (stopped || done || expired) {
      // Only a stop before the first target gives "sl"; outcomes() relies on this to tell losses
      // from signals that took some profit.
      s.status = stopped && s.tp_hits == 0 ? "sl" : "closed";
      s.closed = now;
      // The exit is the price seen at this tick, not the stop or target level: a long from 100
      // with its stop at 98 that is found at 97.6 closes at -2.4 percent.
      s.exit_price = p;
      s.events.push_back({now, stopped ? "Стоп-лосс" : done ? "Все цели взяты" : "Истёк срок"});
      journal_.log_info("tracker", "#" + std::to_string(s.id) + " closed: " + s.status);
    }
  }
  // Their creation time is now, so appending them keeps signals_ in order, and a signal added
  // later in the same tick follows them.
  for (auto& a : announcements) signals_.push_back(a);
}

void Market::schedule_next_signal_locked(std::int64_t now) {
  std::uniform_real_distribution<double> f(0.5, 1.5);
  // The wait is half to one and a half times signal_every_, so 60 gives 30 to 90 seconds. The
  // minimum of 1 keeps a tiny interval from rounding to no wait at all.
  next_signal_at_ = now + std::max<std::int64_t>(1, std::llround(signal_every_ * f(rng_)));
}

std::string Market::random_log_line_locked() {
  const Symbol& s = symbols_[rng_() % symbols_.size()];
  std::uniform_int_distribution<int> ms(80, 900);
  std::uniform_int_distribution<int> n(150, 212);
  // The remainder runs from 0 to 6, so default stands for 6 alone and the seven kinds of line are
  // about equally likely.
  switch (rng_() % 7) {
    case 0:
      return log_time() + " INFO scanner: scan done: " + std::to_string(n(rng_)) + " symbols in " +
             std::to_string(ms(rng_)) + " ms";
    case 1:
      return log_time() + " DEBUG ws: " + s.name +
             " book update, mid=" + Json(round_to(s.price, price_digits(s.price))).dump();
    case 2:
      return log_time() + " INFO tracker: checked open positions";
    case 3:
      return log_time() + " DEBUG veltrin: GET /api/veltrin/signals 200";
    case 4:
      return log_time() + " WARNING exchange: rate limit at 78%, slowing down";
    case 5:
      return log_time() + " INFO filter: " + s.name + " skipped: volume below threshold";
    default:
      return log_time() + " DEBUG db: flushed " + std::to_string(rng_() % 40) + " rows";
  }
}

}  // namespace demo
