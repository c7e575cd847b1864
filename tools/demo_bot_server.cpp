// Demo bot server for the panel: a stand-in for the market-signal bot that answers every
// administrator endpoint (/api/..., header X-Admin-Token) and every Veltrin endpoint
// (/api/veltrin/..., header X-Veltrin-Session) that the panel calls, with sample data that
// changes while it runs: prices move, new signals appear, take-profits are hit, logs grow,
// settings persist until it stops, sign-ins issue session tokens and the Analyzer answers
// after a short delay.
//
// Usage: demo-bot-server [--host 127.0.0.1] [--port 8765] [--token TEXT] [--fail-rate R]
//                        [--fail PATH-PREFIX]... [--signal-every SEC] [--analyze-delay SEC]
//                        [--seed N]
//
//   --token          only requests whose X-Admin-Token equals TEXT are served (401 otherwise);
//                    by default any administrator token is accepted
//   --fail-rate      the share (0..1) of requests, /api/health excepted, answered with 500
//   --fail           every request whose path begins with PATH-PREFIX is answered with 503
//   --signal-every   mean number of seconds between new signals (default 40)
//   --analyze-delay  seconds an ordinary Analyzer query takes (default 3; "top" takes twice)

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

using json = nlohmann::ordered_json;

namespace {

// The command line's settings with the defaults that hold when an option is absent. main fills one
// instance through parse_args; Bot keeps its own copy for the signal pacing, while the request
// handlers in main read the original for the token, the failures and the Analyzer delay.
struct Options {
  std::string host = "127.0.0.1";
  int port = 8765;
  // An empty token switches the administrator check off.
  std::string token;
  double fail_rate = 0.0;
  std::vector<std::string> fail_paths;
  double signal_every = 40.0;
  double analyze_delay = 3.0;
  // Zero means "no fixed seed": Bot then seeds its generator from std::random_device, so passing 0
  // gives a different run each time.
  unsigned seed = 0;
};

// One traded instrument. The price is the full-precision value of the random walk; rounding
// happens when it is copied into a signal or an answer, so rounding errors do not build up from
// tick to tick.
struct Symbol {
  std::string name;
  double price;
  double vol;  // typical relative move per minute
};

struct Event {
  std::int64_t ts;
  std::string text;
};

// Either a real signal or the announcement that a real signal reached a target; both live in the
// same list and draw ids from the same counter. For a real signal, closed == 0 means that it is
// still active: update_signals_locked stops touching it once closed is set, and the answers then
// use exit_price instead of the current price.
struct Signal {
  int id = 0;
  std::string type = "signal";  // "signal", or "tp" for a take-profit announcement
  // Set on a "tp" entry to the id of the signal whose target was reached; it stays 0 on a real
  // signal.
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
  // The two flags choose the lists that show the signal: tracking puts it in the administrator's
  // tracking list, veltrin makes it visible in the Veltrin feed, outcomes and tracking.
  bool tracking = false;
  bool veltrin = true;
  // Moves from open through tp1, tp2 and so on as targets fall, and ends as sl when the stop is
  // met before the first target, or as closed in the other endings.
  std::string status = "open";  // open, tp1, tp2, tp3, sl, closed
  int tp_hits = 0;
  // The extremes start at 0 and only widen, so max_pnl never drops below 0 and min_pnl never rises
  // above it.
  double max_pnl = 0;
  double min_pnl = 0;
  double exit_price = 0;
  std::int64_t closed = 0;
  std::vector<Event> events;
};

// The state of one session. Bot keys these by session token, so a person who signs in twice has
// two entries with the same user_id in the profile.
struct User {
  json profile;
  int analyze_used = 0;
};

std::int64_t now_sec() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Formats Unix seconds as UTC, which is what makes the literal Z in the pattern correct; 0 gives
// 1970-01-01T00:00:00Z.
std::string iso_time(std::int64_t ts) {
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The time stamp of a log line: local time rather than UTC, with the milliseconds after a comma
// and padded to three digits, as in "12:00:05,007".
std::string log_time() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s,%03d", buf, ms);
  return out;
}

// Rounds halves away from zero at the given decimal place: 3.14159 with 2 digits becomes 314.159,
// then 314, then 3.14.
double round_to(double v, int digits) {
  double f = std::pow(10.0, digits);
  return std::round(v * f) / f;
}

// Fewer decimals for dearer coins, so that prices of very different size stay readable: 67250 gets
// 1 digit, 172.4 gets 3, 1.082 gets 4 and 0.1582 gets 6. The lower bound of each band is
// inclusive. Callers pick the digits from one reference price and use them for the values derived
// from it.
int price_digits(double price) {
  if (price >= 1000) return 1;
  if (price >= 10) return 3;
  if (price >= 1) return 4;
  return 6;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  // A string of blanks only has no first character to keep; without this return, substr would be
  // called with npos and throw.
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Works byte by byte. In the default "C" locale only ASCII letters change, so the bytes of
// Cyrillic UTF-8 text pass through as they are. The cast to unsigned char is required because
// std::tolower is undefined for negative values other than EOF.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Returns the length of a candle in seconds, or 0 for a name that is not in the table. Callers use
// the 0 as the validity test and must make it before dividing by the step.
int tf_seconds(const std::string& tf) {
  static const std::map<std::string, int> tfs = {
      {"1m", 60},   {"3m", 180},  {"5m", 300},   {"15m", 900},  {"30m", 1800},
      {"1h", 3600}, {"2h", 7200}, {"4h", 14400}, {"1d", 86400},
  };
  auto it = tfs.find(tf);
  return it == tfs.end() ? 0 : it->second;
}

// Computes the decoded length without decoding. Padding and line breaks are not counted and the
// division rounds down, so "TWFu" gives 4 * 3 / 4 = 3, "TWE=" gives 3 * 3 / 4 = 2 and "TQ==" gives
// 2 * 3 / 4 = 1.
std::size_t base64_decoded_size(const std::string& s) {
  std::size_t n = 0;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') ++n;
  return n * 3 / 4;
}

// Holds the whole simulated state behind one mutex. The clock thread changes it through tick and
// the server's request threads read and change it through the public methods, which take the mutex
// themselves. The private helpers expect it to be held already. Methods with an out parameter
// report success by their return value and fill the parameter only for the caller to send.
class Bot {
 public:
  // Builds the starting state before another thread can see the object, which is why it may call
  // the _locked helpers without holding the mutex. The order matters: add_signal_locked needs
  // symbols_ and settings_ filled, and the history is dated back from started_.
  explicit Bot(const Options& opt) : opt_(opt), rng_(opt.seed ? opt.seed : std::random_device{}()) {
    started_ = now_sec();
    symbols_ = {
        {"BTCUSDT", 67250.0, 0.0012}, {"ETHUSDT", 3480.0, 0.0016},      {"SOLUSDT", 172.4, 0.0024},
        {"BNBUSDT", 598.2, 0.0014},   {"XRPUSDT", 0.5231, 0.0022},      {"DOGEUSDT", 0.1582, 0.003},
        {"ADAUSDT", 0.4615, 0.0023},  {"AVAXUSDT", 36.82, 0.0027},      {"LINKUSDT", 17.36, 0.0025},
        {"TONUSDT", 6.914, 0.0026},   {"ARBUSDT", 1.082, 0.0031},       {"OPUSDT", 2.415, 0.0032},
        {"SUIUSDT", 1.274, 0.0035},   {"PEPEUSDT", 0.00001234, 0.0045}, {"WIFUSDT", 2.861, 0.0042},
        {"NEARUSDT", 6.482, 0.0028},  {"APTUSDT", 9.214, 0.0029},       {"INJUSDT", 27.35, 0.0033},
    };
    // These keys steer the simulation as well as the settings page: the scanner switch, the target
    // and stop percentages, automatic tracking and the tracking time limit are read back by name
    // while signals are made and updated.
    settings_ = json{
        {"scanner_enabled", true},
        {"scan_interval_sec", 30},
        {"min_volume_usdt", 5000000},
        {"min_change_pct", 2.5},
        {"max_signals_per_hour", 12},
        {"timeframes", {"5m", "15m", "1h"}},
        {"take_profit_pct", {1.5, 3.0, 5.0}},
        {"stop_loss_pct", 2.0},
        {"tracking_auto", true},
        {"tracking_max_hours", 48},
        {"notify_telegram", true},
        {"telegram_channel", "@korvan_signals"},
        {"strategy", "momentum"},
        {"risk", {{"max_leverage", 10}, {"position_pct", 2.5}}},
        {"quiet_hours", {{"enabled", false}, {"from", "01:00"}, {"to", "07:00"}}},
    };
    bans_ = {
        {{"symbol", "LUNAUSDT"},
         {"reason", "Делистинг на бирже"},
         {"added_at", iso_time(started_ - 86400 * 12)}},
        {{"symbol", "FTTUSDT"},
         {"reason", "Манипуляции объёмом"},
         {"added_at", iso_time(started_ - 86400 * 5)}},
        {{"symbol", "USTCUSDT"},
         {"reason", "Низкая ликвидность"},
         {"added_at", iso_time(started_ - 3600 * 20)}},
    };
    manifest_files_ = {
        {{"path", "bot/main.py"}, {"size", 18422}},
        {{"path", "bot/scanner.py"}, {"size", 25310}},
        {{"path", "bot/tracker.py"}, {"size", 14277}},
        {{"path", "bot/notify.py"}, {"size", 6120}},
        {{"path", "bot/veltrin/api.py"}, {"size", 31904}},
        {{"path", "bot/veltrin/analyzer.py"}, {"size", 22811}},
        {{"path", "config/settings.json"}, {"size", 1260}},
        {{"path", "requirements.txt"}, {"size", 311}},
    };
    for (auto& f : manifest_files_) {
      f["sha256"] = random_hex(64);
      f["modified_at"] = iso_time(started_ - 3600 * 24 * (1 + (rng_() % 30)));
    }
    // Some history, so that the lists are not empty on a fresh start.
    std::int64_t t = started_ - 3600 * 30;
    // Walks forward from 30 hours ago in steps of 600 to 5999 seconds and stops short of the last
    // two minutes. The times must rise, because the lists are read from the back and reading stops
    // at the first entry that is too old.
    for (int i = 0; i < 26; ++i) {
      t += 600 + static_cast<std::int64_t>(rng_() % 5400);
      if (t > started_ - 120) break;
      add_signal_locked(t);
    }
    for (int i = 0; i < 60; ++i) add_log_locked(random_log_line());
    // Takes the mutex itself, which works here because the constructor does not hold it.
    log_info("bot", "Демо-сервер бота запущен, символов: " + std::to_string(symbols_.size()));
  }

  // ---- background simulation ----

  void tick() {
    std::lock_guard<std::mutex> lock(mu_);
    std::int64_t now = now_sec();
    for (auto& s : symbols_) {
      std::normal_distribution<double> d(0.0, s.vol * 0.6);
      // A multiplicative step keeps the size of the move proportional to the price, so cheap and
      // dear coins swing by comparable percentages.
      s.price *= 1.0 + d(rng_);
    }
    update_signals_locked(now);
    // While the scanner is off the due time is left as it is. Once it has passed, switching the
    // scanner on brings a new signal at the next tick.
    if (settings_.value("scanner_enabled", true) && now >= next_signal_at_) {
      add_signal_locked(now);
      schedule_next_signal_locked(now);
    }
    std::uniform_int_distribution<int> lines(0, 2);
    for (int i = lines(rng_); i > 0; --i) add_log_locked(random_log_line());
  }

  // Has to run before the first tick: next_signal_at_ starts at 0, so without it the first tick
  // would find a signal already due.
  void start_clock() {
    std::lock_guard<std::mutex> lock(mu_);
    schedule_next_signal_locked(now_sec());
  }

  // ---- administrator endpoints ----

  json health() {
    std::lock_guard<std::mutex> lock(mu_);
    std::uniform_int_distribution<int> lat(12, 48);
    return {{"ok", true},
            {"status", "ok"},
            {"version", "3.8.2"},
            {"uptime_sec", now_sec() - started_},
            {"time", iso_time(now_sec())},
            {"database", "ok"},
            {"exchange_ws", "connected"},
            {"exchange_latency_ms", lat(rng_)}};
  }

  json status() {
    std::lock_guard<std::mutex> lock(mu_);
    std::int64_t now = now_sec();
    int last24 = 0, open = 0, tracked = 0;
    for (auto& s : signals_) {
      if (s.type != "signal") continue;
      if (s.created >= now - 86400) ++last24;
      // A signal that has reached some targets carries a status such as tp1 but is still running,
      // so the prefix test counts it as open; sl and closed fall out.
      if (s.status == "open" || s.status.rfind("tp", 0) == 0) ++open;
      if (s.tracking && s.closed == 0) ++tracked;
    }
    json recent = json::array();
    // Walks from the back to give the newest entries first, at most 12 of them.
    for (auto it = activity_.rbegin(); it != activity_.rend() && recent.size() < 12; ++it)
      recent.push_back({{"time", iso_time(it->ts)}, {"text", it->text}});
    std::uniform_real_distribution<double> cpu(3.0, 28.0);
    return {{"state", settings_.value("scanner_enabled", true) ? "running" : "paused"},
            {"mode", "live"},
            {"exchange", "Binance Futures"},
            {"started_at", iso_time(started_)},
            {"uptime_sec", now - started_},
            {"symbols_total", 212},
            {"symbols_banned", bans_.size()},
            {"signals_24h", last24},
            {"open_signals", open},
            {"tracking_active", tracked},
            {"last_scan_at", iso_time(now - (now % 30))},
            {"scan_interval_sec", settings_.value("scan_interval_sec", 30)},
            {"cpu_percent", round_to(cpu(rng_), 1)},
            {"memory_mb", 180 + static_cast<int>(signals_.size())},
            {"recent", recent}};
  }

  json get_settings() {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
  }

  // Merges the payload into the settings; answers the error text when a value is refused.
  std::string update_settings(const json& payload, json& out) {
    if (!payload.is_object()) return "Ожидался JSON-объект настроек";
    std::lock_guard<std::mutex> lock(mu_);
    json next = settings_;
    // The merge is one level deep: a key that is sent replaces its whole old value, so a "risk"
    // object with only max_leverage in it drops the stored position_pct. Keys that are not sent
    // keep their values, and unknown keys are stored.
    for (auto& [k, v] : payload.items()) next[k] = v;
    // Gives an error text, or an empty string when the value is a number within the inclusive
    // range or the key is absent. The bounds are printed as doubles, for example "от 5.0 до
    // 3600.0".
    auto num_in = [&](const char* key, double lo, double hi) -> std::string {
      if (!next.contains(key)) return "";
      const json& v = next[key];
      if (!v.is_number() || v.get<double>() < lo || v.get<double>() > hi)
        return std::string(key) + ": допустимо от " + json(lo).dump() + " до " + json(hi).dump();
      return "";
    };
    // All checks are evaluated while the list is built; the first failure in list order is the one
    // reported.
    for (auto err : {num_in("scan_interval_sec", 5, 3600), num_in("min_change_pct", 0, 100),
                     num_in("stop_loss_pct", 0.1, 50), num_in("max_signals_per_hour", 0, 1000),
                     num_in("min_volume_usdt", 0, 1e12), num_in("tracking_max_hours", 1, 720)})
      if (!err.empty()) return err;
    if (next.contains("timeframes")) {
      if (!next["timeframes"].is_array()) return "timeframes: ожидался список";
      // Each entry must be a string from the table in tf_seconds; the type test comes first
      // because get<std::string> throws on other types.
      for (auto& tf : next["timeframes"])
        if (!tf.is_string() || tf_seconds(tf.get<std::string>()) == 0)
          return "timeframes: неизвестный таймфрейм " + tf.dump();
    }
    settings_ = next;
    note_locked("Настройки обновлены: " + std::to_string(payload.size()) + " ключ(ей)");
    log_info_locked("config", "settings updated via admin API: " + payload.dump());
    out = {{"ok", true}, {"settings", settings_}};
    return "";
  }

  json ban_list() {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"items", bans_}};
  }

  // Stores the symbol trimmed and in upper case, so " btcusdt " and "BTCUSDT" count as the same
  // entry and the second is refused as a duplicate. The reason may stay empty.
  std::string add_ban(const json& body, json& out) {
    std::string symbol = upper(trim(body.value("symbol", std::string())));
    std::string reason = trim(body.value("reason", std::string()));
    if (symbol.empty()) return "Не указан символ";
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& b : bans_)
      if (b["symbol"] == symbol) return "Символ " + symbol + " уже в бан-листе";
    json item = {{"symbol", symbol}, {"reason", reason}, {"added_at", iso_time(now_sec())}};
    bans_.push_back(item);
    note_locked("В бан-лист добавлен " + symbol);
    log_info_locked("banlist", "added " + symbol + (reason.empty() ? "" : " (" + reason + ")"));
    out = {{"ok", true}, {"item", item}, {"count", bans_.size()}};
    return "";
  }

  // Compares the name as given, without trimming or changing case, so it has to come in the stored
  // upper-case form. Returns false when there is no such entry, which the route turns into 404.
  bool remove_ban(const std::string& symbol, json& out) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(bans_.begin(), bans_.end(),
                           [&](const json& b) { return b["symbol"] == symbol; });
    if (it == bans_.end()) return false;
    bans_.erase(it);
    note_locked("Из бан-листа убран " + symbol);
    log_info_locked("banlist", "removed " + symbol);
    out = {{"ok", true}, {"symbol", symbol}, {"count", bans_.size()}};
    return true;
  }

  // Returns the newest entries first, take-profit announcements included. The list is in time
  // order, so the walk from the back can stop at the first entry older than the window. With
  // veltrin_feed the hidden entries are skipped before they count towards the limit. A limit of
  // zero or less gives an empty list.
  json signals(int hours, int limit, bool veltrin_feed) {
    std::lock_guard<std::mutex> lock(mu_);
    // The cast comes before the multiplication, so that a large hours value is multiplied in 64
    // bits and does not overflow an int.
    std::int64_t since = now_sec() - static_cast<std::int64_t>(hours) * 3600;
    json items = json::array();
    for (auto it = signals_.rbegin(); it != signals_.rend(); ++it) {
      if (static_cast<int>(items.size()) >= limit) break;
      if (it->created < since) break;
      if (veltrin_feed && !it->veltrin) continue;
      items.push_back(signal_json_locked(*it, false));
    }
    return {{"items", items}, {"hours", hours}, {"limit", limit}};
  }

  json outcomes(int hours, int limit) {
    std::lock_guard<std::mutex> lock(mu_);
    std::int64_t since = now_sec() - static_cast<std::int64_t>(hours) * 3600;
    json items = json::array();
    for (auto it = signals_.rbegin(); it != signals_.rend(); ++it) {
      if (static_cast<int>(items.size()) >= limit || it->created < since) break;
      if (it->type != "signal" || !it->veltrin) continue;
      // A stop counts as "sl" only if no target fell first: a signal that took one target and then
      // met its stop has status closed and tp_hits 1, so it is reported as "tp".
      std::string result = it->status == "sl" ? "sl" : it->tp_hits > 0 ? "tp" : "open";
      // A closed signal keeps the price at which it ended, so its result no longer moves with the
      // market.
      double exit = it->closed ? it->exit_price : price_of_locked(it->symbol);
      items.push_back({{"id", it->id},
                       {"symbol", it->symbol},
                       {"side", it->side},
                       {"entry", it->entry},
                       {"exit_price", round_to(exit, price_digits(exit))},
                       {"result", result},
                       {"tp_hits", it->tp_hits},
                       {"pnl_pct", round_to(pnl_locked(*it, exit), 2)},
                       {"max_pnl_pct", round_to(it->max_pnl, 2)},
                       {"created_at", iso_time(it->created)},
                       {"closed_at", it->closed ? json(iso_time(it->closed)) : json(nullptr)}});
    }
    return {{"items", items}};
  }

  json tracking_list(bool veltrin_feed) {
    std::lock_guard<std::mutex> lock(mu_);
    json items = json::array();
    for (auto it = signals_.rbegin(); it != signals_.rend(); ++it) {
      if (it->type != "signal") continue;
      // The two lists filter differently: Veltrin gets the visible signals that are still active,
      // whatever their tracking flag, while the administrator gets the ones with tracking on,
      // closed ones included.
      if (veltrin_feed ? (!it->veltrin || it->closed) : !it->tracking) continue;
      items.push_back(signal_json_locked(*it, true));
      if (items.size() >= 40) break;
    }
    return {{"items", items}};
  }

  // Switches the flag and records the change in the signal's own history. Turning it on twice is
  // allowed and adds a second event. Returns false for an unknown id.
  bool set_tracking(int id, bool enabled, json& out) {
    std::lock_guard<std::mutex> lock(mu_);
    Signal* s = find_locked(id);
    if (!s) return false;
    s->tracking = enabled;
    s->events.push_back({now_sec(), enabled ? "Трекинг включён" : "Трекинг выключен"});
    log_info_locked("tracker", std::string(enabled ? "tracking on" : "tracking off") + " #" +
                                   std::to_string(id) + " " + s->symbol);
    out = {{"ok", true}, {"id", id}, {"tracking", enabled}};
    return true;
  }

  bool tracking_detail(int id, json& out) {
    std::lock_guard<std::mutex> lock(mu_);
    Signal* s = find_locked(id);
    if (!s) return false;
    out = signal_json_locked(*s, true);
    // Replaces the plain list of prices from signal_json_locked with objects. Targets fall in
    // order, so the first tp_hits of them are the ones reached: with tp_hits = 2, numbers 1 and 2
    // are marked and 3 is not.
    json targets = json::array();
    for (std::size_t i = 0; i < s->targets.size(); ++i)
      targets.push_back(
          {{"n", i + 1}, {"price", s->targets[i]}, {"hit", static_cast<int>(i) < s->tp_hits}});
    out["targets"] = targets;
    out["max_pnl_pct"] = round_to(s->max_pnl, 2);
    out["min_pnl_pct"] = round_to(s->min_pnl, 2);
    json events = json::array();
    for (auto& e : s->events) events.push_back({{"time", iso_time(e.ts)}, {"text", e.text}});
    out["events"] = events;
    return true;
  }

  // Has three results: false for an unknown id, true with err set for an unknown timeframe, and
  // true with out filled. The caller must therefore look at err before sending out. The timeframe
  // is checked first, so a bad one is reported even when the id does not exist either.
  bool tracking_chart(int id, const std::string& tf, json& out, std::string& err) {
    int step = tf_seconds(tf);
    if (step == 0) {
      err = "Неизвестный таймфрейм: " + tf;
      return true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    Signal* s = find_locked(id);
    if (!s) return false;
    const Symbol* sym = symbol_locked(s->symbol);
    // The typical move grows with the square root of time, as in a random walk: an hour is 60
    // minutes, so 0.0012 per minute becomes 0.0012 * 7.75, about 0.0093 per candle.
    double vol = (sym ? sym->vol : 0.002) * std::sqrt(step / 60.0);
    // A generator seeded from the id and the step makes repeated requests draw the same shape,
    // scaled to the current price, and leaves the shared rng_ untouched.
    std::mt19937 gen(static_cast<unsigned>(id * 7919 + step));
    std::normal_distribution<double> d(0.0, vol);
    std::int64_t now = now_sec();
    // Aligns the newest candle to a multiple of the step: at second 1000 with a step of 300 it
    // starts at 900.
    std::int64_t last = now - now % step;
    const int n = 160;
    double close = price_of_locked(s->symbol);
    std::vector<json> candles;
    // Runs from the newest candle back in time, so that the last close equals the current price.
    // Each open becomes the close of the candle before it, which leaves no gaps between
    // neighbours.
    for (int i = 0; i < n; ++i) {
      double open = close * (1.0 - d(gen));
      // The wick is added outside the body with an absolute value, so high is never below open or
      // close and low is never above them.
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
    // The candles were made newest first; the answer lists them from the oldest.
    std::reverse(candles.begin(), candles.end());
    out = {{"id", id},           {"symbol", s->symbol},     {"tf", tf},
           {"candles", candles}, {"entry", s->entry},       {"targets", s->targets},
           {"stop", s->stop},    {"created_ts", s->created}};
    return true;
  }

  // The light answer for frequent polling. After closing, price, bid, ask and profit all rest on
  // the stored exit price. Bid and ask lie 0.01% to each side: 67250 gives 67243.3 and 67256.7 at
  // one decimal.
  bool tracking_live(int id, json& out) {
    std::lock_guard<std::mutex> lock(mu_);
    Signal* s = find_locked(id);
    if (!s) return false;
    double p = s->closed ? s->exit_price : price_of_locked(s->symbol);
    int dg = price_digits(p);
    out = {{"id", id},
           {"symbol", s->symbol},
           {"price", round_to(p, dg)},
           {"bid", round_to(p * 0.9999, dg)},
           {"ask", round_to(p * 1.0001, dg)},
           {"pnl_pct", round_to(pnl_locked(*s, p), 2)},
           {"status", s->status},
           {"tp_hits", s->tp_hits},
           {"updated_at", iso_time(now_sec())}};
    return true;
  }

  // Resets only the start time, and with it the uptime. Signals, settings, bans and sessions are
  // kept.
  json restart() {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = now_sec();
    note_locked("Бот перезапущен администратором");
    log_info_locked("bot", "restart requested via admin API");
    log_info_locked("bot", "bot started");
    return {{"ok", true}, {"message", "Бот перезапускается"}, {"restarted_at", iso_time(started_)}};
  }

  json deploy_manifest() {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"root", "/opt/korvan-bot"},
            {"allowed_extensions", {".py", ".json", ".txt", ".yaml", ".yml", ".md"}},
            {"max_file_bytes", 2 * 1024 * 1024},
            {"files", manifest_files_}};
  }

  // Runs in two passes: every file is checked before the first manifest entry changes, so one bad
  // path refuses the whole batch. No file is written to disk; the contents serve only to work out
  // a size.
  std::string deploy_files(const json& body, json& out) {
    // The contains test is needed because operator[] on a const json requires the key to exist. It
    // is also false for a body that is not an object, which then ends in the "no files" error.
    const json files = body.contains("files") ? body["files"] : json::array();
    if (!files.is_array() || files.empty()) return "Нет файлов для деплоя";
    json written = json::array();
    for (auto& f : files) {
      if (!f.is_object()) return "Каждый файл должен быть объектом {path, content_b64}";
      std::string path = trim(f.value("path", std::string()));
      // Refuses an empty path, an absolute one and any that has two dots in a row, even inside a
      // name such as "a..b.txt".
      if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos)
        return "Недопустимый путь: " + (path.empty() ? std::string("(пусто)") : path);
      std::string content = f.value("content_b64", std::string());
      written.push_back({{"path", path}, {"bytes", base64_decoded_size(content)}});
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& w : written) {
      auto it = std::find_if(manifest_files_.begin(), manifest_files_.end(),
                             [&](const json& m) { return m["path"] == w["path"]; });
      // The digest is made of random digits and not computed from the content, so sending the same
      // file again changes it.
      json entry = {{"path", w["path"]},
                    {"size", w["bytes"]},
                    {"sha256", random_hex(64)},
                    {"modified_at", iso_time(now_sec())}};
      // A known path is replaced in place and a new one is appended. If a batch names a path
      // twice, the later entry stands.
      if (it == manifest_files_.end())
        manifest_files_.push_back(entry);
      else
        *it = entry;
      log_info_locked("deploy", "wrote " + w["path"].get<std::string>() + " (" +
                                    std::to_string(w["bytes"].get<std::size_t>()) + " bytes)");
    }
    note_locked("Деплой: записано файлов " + std::to_string(written.size()));
    out = {
        {"ok", true}, {"written", written}, {"count", written.size()}, {"restart_required", true}};
    return "";
  }

  std::string logs(int lines) {
    std::lock_guard<std::mutex> lock(mu_);
    // Clamps the request to 0 at the bottom and to the stored lines at the top, so the unsigned
    // subtraction below cannot wrap. With 10 lines stored and 3 requested, the loop starts at
    // index 7.
    std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(lines, 0)), logs_.size());
    std::string text;
    for (std::size_t i = logs_.size() - n; i < logs_.size(); ++i) {
      text += logs_[i];
      text += '\n';
    }
    return text;
  }

  // ---- Veltrin ----

  json sign_in(json profile) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string token = random_hex(40);
    User u;
    u.profile = profile;
    // The same user keeps the Analyzer use of the day across sign-ins.
    for (auto& [t, other] : users_)
      if (other.profile["user_id"] == profile["user_id"]) u.analyze_used = other.analyze_used;
    users_[token] = u;
    log_info_locked("veltrin", "sign-in " + profile["user_id"].get<std::string>());
    note_locked("Veltrin: вход " + profile.value("name", std::string("пользователя")));
    json answer = profile;
    answer["session_token"] = token;
    answer["expires_at"] = iso_time(now_sec() + 86400 * 30);
    return answer;
  }

  // The session check behind the Veltrin routes. On success it hands back a copy of the profile
  // with the current use count added; for an empty or unknown token it returns false and leaves
  // profile alone.
  bool user_of(const std::string& token, json& profile) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = users_.find(token);
    if (token.empty() || it == users_.end()) return false;
    profile = it->second.profile;
    profile["analyze_used"] = it->second.analyze_used;
    return true;
  }

  // Expects a token that user_of has already accepted: operator[] would create an empty user for
  // an unknown one. The new session starts with a copy of the profile and the use count.
  json refresh(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu_);
    User u = users_[token];
    std::string next = random_hex(40);
    users_[next] = u;  // the old token stays valid until the server stops
    return {{"session_token", next}, {"expires_at", iso_time(now_sec() + 86400 * 30)}};
  }

  // Counts one Analyzer use; false when the day's limit is spent.
  bool take_analyze(const std::string& token, int& used, int& limit) {
    std::lock_guard<std::mutex> lock(mu_);
    User& u = users_[token];
    limit = u.profile.value("analyze_limit", 10);
    // The test and the increment share one lock, so two queries at once cannot both take the last
    // use. With a limit of 5, the fifth call finds 4 and reports used = 5, and the sixth is
    // refused with used left unchanged.
    if (u.analyze_used >= limit) return false;
    used = ++u.analyze_used;
    return true;
  }

  // Builds the reply from the current prices. The normalized text decides what is looked up, while
  // the query as typed is echoed back to the user.
  json analyze_answer(const std::string& query, const std::string& normalized) {
    std::lock_guard<std::mutex> lock(mu_);
    json items = json::array();
    std::string answer;
    if (normalized == "top" || normalized == "topcoins") {
      // Shuffles a copy and takes the first eight, so no coin appears twice. The index stays in
      // range because the constructor sets up more than eight symbols.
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
                  ", изменение " + json(change).dump() + "%\n";
      }
    } else {
      std::string sym = upper(normalized);
      // Lets the user type the short name: "btc" becomes BTC and then BTCUSDT, while "btcusdt"
      // already has the ending and gets no second one.
      if (sym.find("USDT") == std::string::npos) sym += "USDT";
      const Symbol* s = symbol_locked(sym);
      if (s) {
        std::uniform_int_distribution<int> sc(40, 95);
        int score = sc(rng_);
        answer = s->name + ": цена " + json(round_to(s->price, price_digits(s->price))).dump() +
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

  // The user's view of the ban list: the date on which a symbol was added is left out.
  json veltrin_bans() {
    std::lock_guard<std::mutex> lock(mu_);
    json items = json::array();
    for (auto& b : bans_) items.push_back({{"symbol", b["symbol"]}, {"reason", b["reason"]}});
    return {{"items", items}, {"updated_at", iso_time(now_sec())}};
  }

  // The entry point for callers outside the class. Code that already holds the mutex must call
  // log_info_locked instead, since std::mutex cannot be locked twice by the same thread.
  void log_info(const std::string& module, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    log_info_locked(module, text);
  }

  // Gives a number from 0 up to but not including 1. It goes through the mutex because request
  // threads and the clock share one generator, and std::mt19937 has no locking of its own.
  double random_unit() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
  }

 private:
  // The pointer leads into signals_, where old entries are dropped as new ones arrive, so it may
  // be used only while the mutex stays held. Returns null for an id that is unknown or already
  // dropped.
  Signal* find_locked(int id) {
    for (auto& s : signals_)
      if (s.id == id) return &s;
    return nullptr;
  }

  const Symbol* symbol_locked(const std::string& name) const {
    for (auto& s : symbols_)
      if (s.name == name) return &s;
    return nullptr;
  }

  // Falls back to 1.0 for a name that is not in the table, so callers need no null check.
  double price_of_locked(const std::string& name) const {
    const Symbol* s = symbol_locked(name);
    return s ? s->price : 1.0;
  }

  // Profit in percent of the entry, with the sign turned for shorts: from 100 to 103 is +3 for a
  // long and -3 for a short. The entry must not be zero.
  static double pnl_locked(const Signal& s, double price) {
    double r = (price - s.entry) / s.entry * 100.0;
    return s.side == "long" ? r : -r;
  }

  // The common form of a signal in lists and details. The entry is sent under both "price" and
  // "entry". with_live adds the fields that depend on the current price, or on the exit price once
  // the signal is closed.
  json signal_json_locked(const Signal& s, bool with_live) const {
    json j = {{"id", s.id},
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
      // The first event of an announcement is its text, put there by update_signals_locked when
      // the target was reached.
      j["text"] = s.events.empty() ? "" : s.events.front().text;
    }
    if (with_live) {
      double p = s.closed ? s.exit_price : price_of_locked(s.symbol);
      j["current_price"] = round_to(p, price_digits(p));
      j["pnl_pct"] = round_to(pnl_locked(s, p), 2);
      j["closed_at"] = s.closed ? json(iso_time(s.closed)) : json(nullptr);
    }
    return j;
  }

  // Makes a random signal at the current price and stamps it with ts, which lets the constructor
  // date its history in the past. Callers must pass times that do not go backwards, since signals_
  // is read as a time-ordered list.
  void add_signal_locked(std::int64_t ts) {
    std::uniform_int_distribution<std::size_t> pick(0, symbols_.size() - 1);
    Symbol& sym = symbols_[pick(rng_)];
    static const char* tfs[] = {"5m", "15m", "1h"};
    static const char* strategies[] = {"momentum", "breakout", "volume-spike", "reversal"};
    Signal s;
    s.id = ++last_id_;
    s.symbol = sym.name;
    s.side = (rng_() % 3 == 0) ? "short" : "long";
    int dg = price_digits(sym.price);
    s.entry = round_to(sym.price, dg);
    // One sign serves both sides. With an entry of 100, a 1.5% target is 101.5 for a long and 98.5
    // for a short, and a 2% stop is 98 and 102.
    double dir = s.side == "long" ? 1.0 : -1.0;
    json tp = settings_.value("take_profit_pct", json::array({1.5, 3.0, 5.0}));
    // Keeps the order of the setting and skips entries that are not numbers. update_signals_locked
    // takes the targets in this order, so the nearest has to come first.
    for (auto& pct : tp)
      if (pct.is_number())
        s.targets.push_back(round_to(s.entry * (1 + dir * pct.get<double>() / 100), dg));
    s.stop = round_to(s.entry * (1 - dir * settings_.value("stop_loss_pct", 2.0) / 100), dg);
    std::uniform_real_distribution<double> ch(2.5, 9.5);
    std::uniform_real_distribution<double> vol(4e6, 2.5e8);
    std::uniform_int_distribution<int> score(52, 98);
    s.change_pct = round_to(dir * ch(rng_), 2);
    s.volume_usdt = std::round(vol(rng_));
    s.timeframe = tfs[rng_() % 3];
    s.strategy = strategies[rng_() % 4];
    s.score = score(rng_);
    s.created = ts;
    // The draw happens only with automatic tracking on, so changing that setting also changes the
    // rest of the random sequence of a seeded run.
    s.tracking = settings_.value("tracking_auto", true) && (rng_() % 2 == 0);
    s.veltrin = rng_() % 4 != 0;
    s.events.push_back({ts, "Сигнал создан по цене " + json(s.entry).dump()});
    signals_.push_back(s);
    while (signals_.size() > 600) signals_.pop_front();
    note_locked("Новый сигнал #" + std::to_string(s.id) + " " + s.symbol + " " + upper(s.side));
    log_info_locked("scanner", "signal #" + std::to_string(s.id) + " " + s.symbol + " " +
                                   upper(s.side) + " entry=" + json(s.entry).dump() +
                                   " tf=" + s.timeframe + " score=" + std::to_string(s.score));
  }

  // Compares each active signal with the current price: first the extremes, then the targets in
  // order, then the reasons to close. Closed signals and announcements are skipped.
  void update_signals_locked(std::int64_t now) {
    // Announcements wait here until the loop is over, because appending to the deque would
    // invalidate the iterators of the loop that walks it.
    std::vector<Signal> announcements;
    for (auto& s : signals_) {
      if (s.type != "signal" || s.closed) continue;
      double p = price_of_locked(s.symbol);
      double pnl = pnl_locked(s, p);
      s.max_pnl = std::max(s.max_pnl, pnl);
      s.min_pnl = std::min(s.min_pnl, pnl);
      bool is_long = s.side == "long";
      // A loop rather than a single test, because one price step can pass several targets. With
      // targets 101.5, 103 and 105 on a long, a price of 103.4 takes the first two and stops at
      // the third, giving two announcements.
      while (s.tp_hits < static_cast<int>(s.targets.size())) {
        double t = s.targets[s.tp_hits];
        if (is_long ? p < t : p > t) break;
        ++s.tp_hits;
        s.status = "tp" + std::to_string(s.tp_hits);
        std::string text = "TP" + std::to_string(s.tp_hits) + " достигнут по " + json(t).dump();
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
        // The announced change is measured at the target and not at the current price, which may
        // already be further on.
        a.change_pct = round_to(pnl_locked(s, t), 2);
        a.volume_usdt = s.volume_usdt;
        a.timeframe = s.timeframe;
        a.strategy = s.strategy;
        a.score = s.score;
        a.created = now;
        a.veltrin = s.veltrin;
        // Copied at this moment, so that the announcement of the first target keeps tp1 after the
        // signal itself has moved on.
        a.status = s.status;
        a.tp_hits = s.tp_hits;
        a.events.push_back({now, s.symbol + ": " + text});
        announcements.push_back(a);
        note_locked(s.symbol + ": " + text);
        log_info_locked("tracker", "#" + std::to_string(s.id) + " " + s.symbol + " TP" +
                                       std::to_string(s.tp_hits) + " hit");
      }
      bool stopped = is_long ? p <= s.stop : p >= s.stop;
      // The test for an empty list matters: without targets, 0 hits would equal 0 targets and the
      // signal would close at once.
      bool done = s.tp_hits == static_cast<int>(s.targets.size()) && !s.targets.empty();
      bool expired = now - s.created > 3600 * settings_.value("tracking_max_hours", 48);
      if (stopped || done || expired) {
        // The status is sl only for a stop with no target taken. The event text below uses its own
        // order: the stop first, then all targets taken, then the time limit.
        s.status = stopped && s.tp_hits == 0 ? "sl" : "closed";
        s.closed = now;
        // The price found at this tick, which may lie beyond the stop or the last target.
        s.exit_price = p;
        s.events.push_back({now, stopped ? "Стоп-лосс" : done ? "Все цели взяты" : "Истёк срок"});
        log_info_locked("tracker", "#" + std::to_string(s.id) + " closed: " + s.status);
      }
    }
    // They carry the current time, so appending keeps the list in time order.
    for (auto& a : announcements) signals_.push_back(a);
  }

  // Spreads the gaps evenly from half to one and a half times the configured mean: 40 seconds
  // gives 20 to 60. The lower bound of one second keeps the due time ahead of now.
  void schedule_next_signal_locked(std::int64_t now) {
    std::uniform_real_distribution<double> f(0.5, 1.5);
    next_signal_at_ = now + std::max<std::int64_t>(1, std::llround(opt_.signal_every * f(rng_)));
  }

  // Adds to the short activity feed that status shows; the oldest notes go once there are more
  // than 100.
  void note_locked(const std::string& text) {
    activity_.push_back({now_sec(), text});
    while (activity_.size() > 100) activity_.pop_front();
  }

  void log_info_locked(const std::string& module, const std::string& text) {
    add_log_locked(log_time() + " INFO " + module + ": " + text);
  }

  // Takes a finished line with its time stamp already in it. The cap of 5000 lines is also the
  // most that logs can return.
  void add_log_locked(const std::string& line) {
    logs_.push_back(line);
    while (logs_.size() > 5000) logs_.pop_front();
  }

  // Makes up one plausible line without storing it. It draws from rng_ and reads symbols_, so the
  // mutex has to be held, although the name does not say so.
  std::string random_log_line() {
    const Symbol& s = symbols_[rng_() % symbols_.size()];
    std::uniform_int_distribution<int> ms(80, 900);
    std::uniform_int_distribution<int> n(150, 212);
    switch (rng_() % 7) {
      case 0:
        return log_time() + " INFO scanner: scan done: " + std::to_string(n(rng_)) +
               " symbols in " + std::to_string(ms(rng_)) + " ms";
      case 1:
        return log_time() + " DEBUG ws: " + s.name +
               " book update, mid=" + json(round_to(s.price, price_digits(s.price))).dump();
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

  // Draws n digits from rng_ under the caller's lock. With a fixed seed the session tokens come
  // from the same repeatable sequence as the prices.
  std::string random_hex(int n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) out += digits[rng_() % 16];
    return out;
  }

  Options opt_;
  // Guards the state below it, the random generator included.
  std::mutex mu_;
  std::mt19937 rng_;
  std::int64_t started_ = 0;
  std::int64_t next_signal_at_ = 0;
  // The last id given out, shared by signals and announcements; the first one created gets 1001.
  int last_id_ = 1000;
  std::vector<Symbol> symbols_;
  // Oldest first. The readers walk it from the back and rely on this order.
  std::deque<Signal> signals_;
  json settings_;
  json bans_ = json::array();
  json manifest_files_ = json::array();
  std::deque<std::string> logs_;
  std::deque<Event> activity_;
  // Sessions by token; several tokens may belong to one user_id.
  std::map<std::string, User> users_;
};

void send_json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// Returns void, so that a handler can answer and leave in one statement with "return
// send_error(...)".
void send_error(httplib::Response& res, int status, const std::string& text) {
  send_json(res, json{{"error", text}}, status);
}

// Falls back when the parameter is missing, is not a number or does not fit an int. std::stoi
// reads leading digits, so "50x" counts as 50.
int int_param(const httplib::Request& req, const char* key, int fallback) {
  if (!req.has_param(key)) return fallback;
  try {
    return std::stoi(req.get_param_value(key));
  } catch (...) {
    return fallback;
  }
}

// An empty body counts as an empty object, so requests without one still work. On false the 400
// answer is already set and the caller must return at once. Arrays and plain values parse as well,
// so a handler that needs an object has to test for it.
bool parse_body(const httplib::Request& req, httplib::Response& res, json& out) {
  if (req.body.empty()) {
    out = json::object();
    return true;
  }
  try {
    out = json::parse(req.body);
    return true;
  } catch (const std::exception&) {
    send_error(res, 400, "Тело запроса не является JSON");
    return false;
  }
}

// Reads the first capture group of the route. A text that is not a number becomes -1, which no
// signal has since ids start above 1000, so it ends in the ordinary 404.
int id_of(const httplib::Request& req) {
  try {
    return std::stoi(req.matches[1].str());
  } catch (...) {
    return -1;
  }
}

// A signal handler is a plain function and cannot capture the server, so it reaches it through
// this pointer, which is null while there is no server to stop.
std::atomic<httplib::Server*> g_server{nullptr};

// Makes listen_after_bind in main return; the rest of the shutdown then happens there.
void on_signal(int) {
  if (auto* s = g_server.load()) s->stop();
}

void usage() {
  std::cerr << "usage: demo-bot-server [--host 127.0.0.1] [--port 8765] [--token TEXT]\n"
               "                       [--fail-rate R] [--fail PATH-PREFIX]...\n"
               "                       [--signal-every SEC] [--analyze-delay SEC] [--seed N]\n";
}

// Returns false for an unknown option, a missing value or a value that cannot be converted; main
// then prints the usage and exits with 2. An option given twice keeps its last value, except
// --fail, which adds up.
bool parse_args(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value it reads. At the end of the arguments it returns false, so the
    // option's branch fails, no later one matches and the final else rejects the command line.
    auto next = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    try {
      if (a == "--host" && next(v)) {
        opt.host = v;
      } else if (a == "--port" && next(v)) {
        opt.port = std::stoi(v);
      } else if (a == "--token" && next(v)) {
        opt.token = v;
      } else if (a == "--fail-rate" && next(v)) {
        opt.fail_rate = std::stod(v);
      } else if (a == "--fail" && next(v)) {
        opt.fail_paths.push_back(v);
      } else if (a == "--signal-every" && next(v)) {
        // At least one second between signals on average, so zero or a negative number cannot
        // flood the list.
        opt.signal_every = std::max(1.0, std::stod(v));
      } else if (a == "--analyze-delay" && next(v)) {
        opt.analyze_delay = std::max(0.0, std::stod(v));
      } else if (a == "--seed" && next(v)) {
        opt.seed = static_cast<unsigned>(std::stoul(v));
      } else {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Starts the pieces in this order: state, routes, clock thread, listening. bot and server are
// locals that the handlers and the clock capture by reference, so the thread has to be joined
// before main returns.
int main(int argc, char** argv) {
  Options opt;
  if (!parse_args(argc, argv, opt)) {
    usage();
    return 2;
  }
  Bot bot(opt);
  httplib::Server server;
  g_server = &server;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  // Failure injection and the administrator token check happen before routing.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    // Comes before the other checks, so a chosen path fails with 503 even with a wrong token, and
    // /api/health can be made to fail in this way too.
    for (auto& prefix : opt.fail_paths)
      if (req.path.rfind(prefix, 0) == 0) {
        send_error(res, 503, "Демо: сбой по запросу (--fail " + prefix + ")");
        return httplib::Server::HandlerResponse::Handled;
      }
    // With a rate of 0 no number is drawn, so a seeded run is not disturbed by requests. A rate of
    // 1 fails each request it applies to, because random_unit stays below 1.
    if (opt.fail_rate > 0 && req.path != "/api/health" && bot.random_unit() < opt.fail_rate) {
      send_error(res, 500, "Демо: случайный сбой");
      return httplib::Server::HandlerResponse::Handled;
    }
    bool veltrin = req.path.rfind("/api/veltrin/", 0) == 0;
    // The site-link sign-in belongs to the administrator side despite its path, so it is checked
    // against the administrator token like the other administrator paths.
    bool admin_path = !veltrin || req.path == "/api/veltrin/auth/site-link";
    if (admin_path && !opt.token.empty() && req.get_header_value("X-Admin-Token") != opt.token) {
      send_error(res, 401, "Unauthorized");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    // Leaves out the live endpoint, whose repeated polling would push the other lines out of the
    // log.
    if (req.path.rfind("/api/veltrin/", 0) == 0 && req.path.find("/live") == std::string::npos)
      bot.log_info("http", req.method + " " + req.path + " " + std::to_string(res.status));
  });

  // ---- administrator endpoints ----
  server.Get("/api/health", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, bot.health());
  });
  server.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, bot.status());
  });
  server.Get("/api/settings", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, bot.get_settings());
  });
  server.Put("/api/settings", [&](const httplib::Request& req, httplib::Response& res) {
    json body, out;
    if (!parse_body(req, res, body)) return;
    std::string err = bot.update_settings(body, out);
    if (!err.empty()) return send_error(res, 400, err);
    send_json(res, out);
  });
  server.Get("/api/ban-list", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, bot.ban_list());
  });
  server.Post("/api/ban-list", [&](const httplib::Request& req, httplib::Response& res) {
    json body, out;
    if (!parse_body(req, res, body)) return;
    std::string err = bot.add_ban(body, out);
    if (!err.empty()) return send_error(res, 400, err);
    send_json(res, out);
  });
  server.Delete(R"(/api/ban-list/([^/]+))",
                [&](const httplib::Request& req, httplib::Response& res) {
                  json out;
                  // The pattern takes the one path segment after ban-list as the symbol.
                  std::string symbol = req.matches[1].str();
                  if (!bot.remove_ban(symbol, out))
                    return send_error(res, 404, "Символа " + symbol + " нет в бан-листе");
                  send_json(res, out);
                });
  server.Get("/api/signals", [&](const httplib::Request& req, httplib::Response& res) {
    send_json(res, bot.signals(int_param(req, "hours", 168), int_param(req, "limit", 200), false));
  });
  server.Post("/api/restart", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, bot.restart());
  });
  server.Get("/api/deploy/manifest", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, bot.deploy_manifest());
  });
  server.Post("/api/deploy/files", [&](const httplib::Request& req, httplib::Response& res) {
    json body, out;
    if (!parse_body(req, res, body)) return;
    // The wait happens before bot is called and so outside its mutex: the clock and other requests
    // go on meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // unpacking and checks
    std::string err = bot.deploy_files(body, out);
    if (!err.empty()) return send_error(res, 400, err);
    send_json(res, out);
  });
  server.Get("/api/logs", [&](const httplib::Request& req, httplib::Response& res) {
    send_json(res, json{{"text", bot.logs(int_param(req, "lines", 200))}});
  });
  server.Get("/api/tracking", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, bot.tracking_list(false));
  });

  // Tracking detail, chart and live state: the same for both families of endpoints.
  auto add_tracking_routes = [&](const std::string& base, bool veltrin) {
    // veltrin is captured by copy, and the handlers below copy session_ok in turn, because both
    // are locals of add_tracking_routes and are gone by the time a request arrives.
    auto session_ok = [&, veltrin](const httplib::Request& req, httplib::Response& res) {
      json profile;
      if (veltrin && !bot.user_of(req.get_header_value("X-Veltrin-Session"), profile)) {
        send_error(res, 401, "Unauthorized");
        return false;
      }
      return true;
    };
    server.Get(base + R"(/([^/]+))",
               [&, session_ok](const httplib::Request& req, httplib::Response& res) {
                 if (!session_ok(req, res)) return;
                 json out;
                 if (!bot.tracking_detail(id_of(req), out))
                   return send_error(res, 404, "Сигнал не найден");
                 send_json(res, out);
               });
    server.Get(base + R"(/([^/]+)/chart)",
               [&, session_ok](const httplib::Request& req, httplib::Response& res) {
                 if (!session_ok(req, res)) return;
                 json out;
                 std::string err;
                 std::string tf = req.has_param("tf") ? req.get_param_value("tf") : "1m";
                 if (!bot.tracking_chart(id_of(req), tf, out, err))
                   return send_error(res, 404, "Сигнал не найден");
                 // Checked after the false result: an unknown signal gives 404, an unknown
                 // timeframe 400.
                 if (!err.empty()) return send_error(res, 400, err);
                 send_json(res, out);
               });
    server.Get(base + R"(/([^/]+)/live)",
               [&, session_ok](const httplib::Request& req, httplib::Response& res) {
                 if (!session_ok(req, res)) return;
                 json out;
                 if (!bot.tracking_live(id_of(req), out))
                   return send_error(res, 404, "Сигнал не найден");
                 send_json(res, out);
               });
  };
  add_tracking_routes("/api/tracking", false);
  server.Put(R"(/api/tracking/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    json body, out;
    if (!parse_body(req, res, body)) return;
    // A missing "enabled" or a body that is not an object counts as switching tracking off.
    bool enabled = body.is_object() && body.value("enabled", false);
    if (!bot.set_tracking(id_of(req), enabled, out))
      return send_error(res, 404, "Сигнал не найден");
    send_json(res, out);
  });

  // ---- Veltrin ----
  auto with_user = [&](const httplib::Request& req, httplib::Response& res, json& profile) {
    if (!bot.user_of(req.get_header_value("X-Veltrin-Session"), profile)) {
      send_error(res, 401, "Unauthorized");
      return false;
    }
    return true;
  };
  server.Post("/api/veltrin/auth/guest", [&](const httplib::Request& req, httplib::Response& res) {
    json body;
    if (!parse_body(req, res, body)) return;
    std::string device = body.is_object() ? body.value("device_id", std::string()) : "";
    // The first 12 characters of the device id make the user id, so a device that signs in again
    // is the same guest and keeps its use count. "0123456789abcdef" becomes g-0123456789ab; guests
    // without a device id share g-anon.
    std::string uid = "g-" + (device.empty() ? std::string("anon") : device.substr(0, 12));
    send_json(res, bot.sign_in({{"user_id", uid},
                                {"name", "Гость"},
                                {"is_guest", true},
                                {"is_admin", false},
                                {"has_access", false},
                                {"has_paid_access", false},
                                {"has_volume_access", false},
                                {"telegram_id", nullptr},
                                {"analyze_limit", 5}}));
  });
  server.Post("/api/veltrin/auth/telegram", [&](const httplib::Request& req,
                                                httplib::Response& res) {
    json body;
    if (!parse_body(req, res, body)) return;
    if (!body.is_object() || !body.contains("id") || !body.contains("hash"))
      return send_error(res, 400, "Нет данных Telegram: нужны id и hash");
    json id = body["id"];
    // Takes the first name, otherwise the user name, otherwise a fixed word.
    std::string name = body.value("first_name", body.value("username", "Telegram"));
    send_json(
        res, bot.sign_in({{"user_id", "tg-" + (id.is_string() ? id.get<std::string>() : id.dump())},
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
              [&](const httplib::Request& req, httplib::Response& res) {
                json body;
                if (!parse_body(req, res, body)) return;
                std::string link = body.is_object() ? trim(body.value("link", "")) : "";
                if (link.empty()) return send_error(res, 400, "Пустая ссылка входа");
                // The words in the link choose the sample answer: without "veltrin" it is refused
                // with 403, and with "admin" as well it signs in an administrator with a limit of
                // 500 instead of 100.
                if (link.find("veltrin") == std::string::npos)
                  return send_error(res, 403, "Ссылка входа недействительна");
                bool admin = link.find("admin") != std::string::npos;
                send_json(res, bot.sign_in({{"user_id", admin ? "site-admin" : "site-user"},
                                            {"name", admin ? "Администратор" : "Подписчик"},
                                            {"is_guest", false},
                                            {"is_admin", admin},
                                            {"has_access", true},
                                            {"has_paid_access", true},
                                            {"has_volume_access", admin},
                                            {"telegram_id", nullptr},
                                            {"analyze_limit", admin ? 500 : 100}}));
              });
  server.Get("/api/veltrin/me", [&](const httplib::Request& req, httplib::Response& res) {
    json profile;
    if (!with_user(req, res, profile)) return;
    send_json(res, profile);
  });
  server.Post("/api/veltrin/auth/refresh",
              [&](const httplib::Request& req, httplib::Response& res) {
                json profile;
                // This check must come first, because refresh relies on the token being known.
                if (!with_user(req, res, profile)) return;
                send_json(res, bot.refresh(req.get_header_value("X-Veltrin-Session")));
              });
  server.Post("/api/veltrin/analyze", [&](const httplib::Request& req, httplib::Response& res) {
    json profile, body;
    // The short circuit makes sure that only one error is written: without a valid session the
    // body is not parsed.
    if (!with_user(req, res, profile) || !parse_body(req, res, body)) return;
    std::string query = body.is_object() ? body.value("query", "") : "";
    // Brings commands and tickers to one form: " /TOP " becomes "top" and "/btc" becomes "btc".
    std::string normalized = lower(trim(query));
    while (!normalized.empty() && normalized[0] == '/') normalized.erase(0, 1);
    if (normalized.empty()) return send_error(res, 400, "Пустой запрос к Анализеру");
    int used = 0, limit = 0;
    // The use is counted before the wait, so a query that ends in the 502 below has been counted
    // too. An empty query was turned away earlier and costs nothing.
    if (!bot.take_analyze(req.get_header_value("X-Veltrin-Session"), used, limit))
      return send_error(res, 429, "Daily analyze limit reached");
    bool top = normalized == "top" || normalized == "topcoins";
    // The delay is in seconds and the factor turns it into milliseconds: 3 gives 3000, or 6000 for
    // "top". No lock is held while waiting.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(opt.analyze_delay * (top ? 2000 : 1000))));
    if (normalized.find("error") != std::string::npos ||
        normalized.find("ошибка") != std::string::npos)
      return send_json(res, json::object(), 502);  // the exchange did not answer
    json out = bot.analyze_answer(trim(query), normalized);
    out["limits"] = {{"used", used}, {"limit", limit}};
    send_json(res, out);
  });
  server.Get("/api/veltrin/ban-list", [&](const httplib::Request& req, httplib::Response& res) {
    json profile;
    if (!with_user(req, res, profile)) return;
    send_json(res, bot.veltrin_bans());
  });
  server.Get("/api/veltrin/tracking", [&](const httplib::Request& req, httplib::Response& res) {
    json profile;
    if (!with_user(req, res, profile)) return;
    send_json(res, bot.tracking_list(true));
  });
  server.Get("/api/veltrin/signals", [&](const httplib::Request& req, httplib::Response& res) {
    json profile;
    if (!with_user(req, res, profile)) return;
    send_json(res, bot.signals(int_param(req, "hours", 168), int_param(req, "limit", 200), true));
  });
  server.Get(
      "/api/veltrin/signals/outcomes", [&](const httplib::Request& req, httplib::Response& res) {
        json profile;
        if (!with_user(req, res, profile)) return;
        send_json(res, bot.outcomes(int_param(req, "hours", 168), int_param(req, "limit", 200)));
      });
  add_tracking_routes("/api/veltrin/tracking", true);

  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Fills only answers without a body, such as an unknown path, so that the texts set by the
    // handlers and the empty object of the Analyzer's 502 are kept.
    if (res.body.empty()) send_error(res, res.status, "Not Found");
  });

  std::atomic<bool> running{true};
  // Before the thread starts, so that the first signal waits for its scheduled time.
  bot.start_clock();
  std::thread clock([&] {
    while (running) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      // Tested again after the sleep, so that no further step runs once shutdown has begun. The
      // sleep is not interrupted, so joining can take up to two seconds.
      if (running) bot.tick();
    }
  });

  // Binding apart from listening lets a busy port be reported as an error before the "listening"
  // line is printed.
  if (!server.bind_to_port(opt.host.c_str(), opt.port)) {
    std::cerr << "demo-bot-server: cannot listen on " << opt.host << ":" << opt.port << "\n";
    running = false;
    // Needed on this path too: destroying a std::thread that has not been joined ends the program
    // through std::terminate.
    clock.join();
    return 1;
  }
  // std::endl flushes the line at once, so a script that reads the output through a pipe sees it
  // before the call below blocks.
  std::cout << "demo-bot-server: listening on http://" << opt.host << ":" << opt.port << std::endl;
  // Blocks until on_signal stops the server; the clock is then told to end and joined while bot
  // still exists.
  server.listen_after_bind();
  running = false;
  clock.join();
  g_server = nullptr;
  return 0;
}
