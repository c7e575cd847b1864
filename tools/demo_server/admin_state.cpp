/*
 * Keeps the administrator's side of the demo bot in memory: settings, ban list, deploy manifest
 * and start time. The public methods take mu_ before they touch this state, and those that change
 * it check the input first, then store, write to the journal and fill out. A refused call returns
 * an error text or false and leaves both the state and out as they were. The journal is mostly
 * written while mu_ is held, so it must not call back into this class. Restarting and deploying
 * change only these fields; no process is restarted and no file is written.
 */
#include "demo_server/admin_state.h"

#include <algorithm>
#include <cctype>

#include "demo_server/clock.h"
#include "demo_server/sample.h"
#include "support/random.h"
#include "support/text.h"

namespace demo {

namespace {

// Four base64 characters carry three bytes, so the size follows from the number of alphabet
// characters; '=' padding and line breaks are skipped. TWFu has 4 and gives 3, while TQ== has 2
// and gives 2 * 3 / 4 = 1.
std::size_t base64_decoded_size(const std::string& s) {
  std::size_t n = 0;
  // The cast matters because isalnum() is undefined for negative values, which a plain char can
  // hold for non-ASCII bytes.
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') ++n;
  return n * 3 / 4;
}

// A made-up SHA-256 of a deployed file: 64 hexadecimal digits.
std::string fake_sha256() {
  // The digest does not depend on the content, so deploying the same file again gives it a new
  // one.
  return random_hex(32);
}

}  // namespace

// started_ is set before the body runs, because the sample bans and files are dated back from it.
AdminState::AdminState(Journal& journal, unsigned seed)
    : journal_(journal), rng_(seeded_generator(seed)), started_(now_sec()) {
  // These defaults must stay within the ranges in update_settings(), which checks the whole merged
  // set: one bad default would make updates fail even when they don't mention that key. status()
  // also looks up scanner_enabled and scan_interval_sec by name.
  settings_ = Json{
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
    f["sha256"] = fake_sha256();
    // The remainder is 0 to 29, so a file is 1 to 30 whole days older than the start; a draw of 59
    // gives 29 and thus 30 days.
    f["modified_at"] = iso_time(started_ - 3600 * 24 * (1 + (rng_() % 30)));
  }
}

Json AdminState::health() {
  std::lock_guard<std::mutex> lock(mu_);
  // Both bounds are included. Drawing a number advances rng_, so even this read-only answer needs
  // the lock.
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

Json AdminState::status(const SignalCounts& counts) {
  // Read before mu_ is taken, so this journal call stays outside the locked part. An event noted
  // in between appears only in the next answer.
  Json recent = journal_.recent(12);
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t now = now_sec();
  std::uniform_real_distribution<double> cpu(3.0, 28.0);
  // last_scan_at is the current time rounded down to a multiple of 30 seconds: 1000 becomes 1000 -
  // 10 = 990. memory_mb grows by one for each stored signal, starting from 180.
  return {{"state", settings_.value("scanner_enabled", true) ? "running" : "paused"},
          {"mode", "live"},
          {"exchange", "Binance Futures"},
          {"started_at", iso_time(started_)},
          {"uptime_sec", now - started_},
          {"symbols_total", 212},
          {"symbols_banned", bans_.size()},
          {"signals_24h", counts.last_24h},
          {"open_signals", counts.open},
          {"tracking_active", counts.tracked},
          {"last_scan_at", iso_time(now - (now % 30))},
          {"scan_interval_sec", settings_.value("scan_interval_sec", 30)},
          {"cpu_percent", round_to(cpu(rng_), 1)},
          {"memory_mb", 180 + static_cast<int>(counts.stored)},
          {"recent", recent}};
}

Json AdminState::settings() {
  std::lock_guard<std::mutex> lock(mu_);
  // The copy is made before the lock is released, so the caller can use it without locking.
  return settings_;
}

std::string AdminState::update_settings(const Json& payload, Json& out) {
  if (!payload.is_object()) return "Ожидался JSON-объект настроек";
  std::lock_guard<std::mutex> lock(mu_);
  // Changes go into a copy, so an early return below leaves settings_ untouched.
  Json next = settings_;
  // The merge covers the top level only: sending risk with just max_leverage replaces the whole
  // risk object and drops position_pct. Unknown keys are stored as well.
  for (auto& [k, v] : payload.items()) next[k] = v;
  // An absent key passes, but a key set to null fails as not a number. Both bounds are allowed
  // values. contains() comes first because next[key] would insert a missing key.
  auto num_in = [&](const char* key, double lo, double hi) -> std::string {
    if (!next.contains(key)) return "";
    const Json& v = next[key];
    if (!v.is_number() || v.get<double>() < lo || v.get<double>() > hi)
      return std::string(key) + ": допустимо от " + Json(lo).dump() + " до " + Json(hi).dump();
    return "";
  };
  // All six checks run before the loop starts, and the first failure in this order is reported. A
  // scan_interval_sec of 5 passes, 4 does not.
  for (auto err : {num_in("scan_interval_sec", 5, 3600), num_in("min_change_pct", 0, 100),
                   num_in("stop_loss_pct", 0.1, 50), num_in("max_signals_per_hour", 0, 1000),
                   num_in("min_volume_usdt", 0, 1e12), num_in("tracking_max_hours", 1, 720)})
    if (!err.empty()) return err;
  if (next.contains("timeframes")) {
    if (!next["timeframes"].is_array()) return "timeframes: ожидался список";
    // An empty list passes. The string test must come first, since get<std::string>() throws on
    // other types.
    for (auto& tf : next["timeframes"])
      if (!tf.is_string() || timeframe_seconds(tf.get<std::string>()) == 0)
        return "timeframes: неизвестный таймфрейм " + tf.dump();
  }
  settings_ = next;
  // Counts the keys sent, whether or not their values differ from before.
  journal_.note("Настройки обновлены: " + std::to_string(payload.size()) + " ключ(ей)");
  journal_.log_info("config", "settings updated via admin API: " + payload.dump());
  out = {{"ok", true}, {"settings", settings_}};
  return "";
}

Json AdminState::ban_list() {
  std::lock_guard<std::mutex> lock(mu_);
  return {{"items", bans_}};
}

std::string AdminState::add_ban(const Json& body, Json& out) {
  // Trimming and upper-casing before the lookup makes " fttusdt " the same symbol as FTTUSDT, so
  // it is refused as a duplicate.
  std::string symbol = text_util::ascii_upper(values::trimmed(body.value("symbol", std::string())));
  std::string reason = values::trimmed(body.value("reason", std::string()));
  if (symbol.empty()) return "Не указан символ";
  std::lock_guard<std::mutex> lock(mu_);
  // The search and the push_back() share one lock, so two simultaneous requests cannot both add
  // the same symbol.
  for (auto& b : bans_)
    if (b["symbol"] == symbol) return "Символ " + symbol + " уже в бан-листе";
  Json item = {{"symbol", symbol}, {"reason", reason}, {"added_at", iso_time(now_sec())}};
  bans_.push_back(item);
  journal_.note("В бан-лист добавлен " + symbol);
  journal_.log_info("banlist", "added " + symbol + (reason.empty() ? "" : " (" + reason + ")"));
  out = {{"ok", true}, {"item", item}, {"count", bans_.size()}};
  return "";
}

bool AdminState::remove_ban(const std::string& symbol, Json& out) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(bans_.begin(), bans_.end(),
                         [&](const Json& b) { return b["symbol"] == symbol; });
  if (it == bans_.end()) return false;
  // erase() invalidates it, so the lines below use the symbol argument instead of the removed
  // entry.
  bans_.erase(it);
  journal_.note("Из бан-листа убран " + symbol);
  journal_.log_info("banlist", "removed " + symbol);
  out = {{"ok", true}, {"symbol", symbol}, {"count", bans_.size()}};
  return true;
}

// Gives a shorter view of the ban list, without added_at. updated_at is the time of this call, not
// of the last change.
Json AdminState::veltrin_bans() {
  std::lock_guard<std::mutex> lock(mu_);
  // Starting from an explicit array makes an empty ban list come out as [] and not as null.
  Json items = Json::array();
  for (auto& b : bans_) items.push_back({{"symbol", b["symbol"]}, {"reason", b["reason"]}});
  return {{"items", items}, {"updated_at", iso_time(now_sec())}};
}

Json AdminState::restart() {
  std::lock_guard<std::mutex> lock(mu_);
  // Resetting this makes uptime_sec count from zero again; settings, bans and manifest survive.
  started_ = now_sec();
  journal_.note("Бот перезапущен администратором");
  journal_.log_info("bot", "restart requested via admin API");
  journal_.log_info("bot", "bot started");
  return {{"ok", true}, {"message", "Бот перезапускается"}, {"restarted_at", iso_time(started_)}};
}

Json AdminState::deploy_manifest() {
  std::lock_guard<std::mutex> lock(mu_);
  return {{"root", "/opt/korvan-bot"},
          {"allowed_extensions", {".py", ".json", ".txt", ".yaml", ".yml", ".md"}},
          {"max_file_bytes", 2 * 1024 * 1024},
          {"files", manifest_files_}};
}

// Works in two passes: the first checks every file without the lock, the second updates the
// manifest under it. One bad entry therefore rejects the whole batch before anything has changed.
std::string AdminState::deploy_files(const Json& body, Json& out) {
  // contains() is false for a body that is not an object, so such a body ends in the same error as
  // an empty list.
  const Json files = body.contains("files") ? body["files"] : Json::array();
  if (!files.is_array() || files.empty()) return "Нет файлов для деплоя";
  Json written = Json::array();
  for (auto& f : files) {
    if (!f.is_object()) return "Каждый файл должен быть объектом {path, content_b64}";
    std::string path = values::trimmed(f.value("path", std::string()));
    // The empty test guards path[0]. Two dots are refused anywhere, so a name such as notes..txt
    // fails along with ../notes.txt.
    if (path.empty() || path[0] == '/' || path.find("..") != std::string::npos)
      return "Недопустимый путь: " + (path.empty() ? std::string("(пусто)") : path);
    std::string content = f.value("content_b64", std::string());
    // Only the computed size is kept; the content itself is dropped here.
    written.push_back({{"path", path}, {"bytes", base64_decoded_size(content)}});
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& w : written) {
    // A known path is replaced in place and a new one is appended, so paths stay unique. If a
    // request names a path twice, the later entry wins in the manifest, but both count in written.
    auto it = std::find_if(manifest_files_.begin(), manifest_files_.end(),
                           [&](const Json& m) { return m["path"] == w["path"]; });
    Json entry = {{"path", w["path"]},
                  {"size", w["bytes"]},
                  {"sha256", fake_sha256()},
                  {"modified_at", iso_time(now_sec())}};
    if (it == manifest_files_.end())
      manifest_files_.push_back(entry);
    else
      *it = entry;
    journal_.log_info("deploy", "wrote " + w["path"].get<std::string>() + " (" +
                                    std::to_string(w["bytes"].get<std::size_t>()) + " bytes)");
  }
  journal_.note("Деплой: записано файлов " + std::to_string(written.size()));
  out = {{"ok", true}, {"written", written}, {"count", written.size()}, {"restart_required", true}};
  return "";
}

}  // namespace demo
