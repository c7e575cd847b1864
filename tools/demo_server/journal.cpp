/*
 * Keeps log lines and activity entries in two bounded queues under one mutex; new items join at
 * the back and the oldest leave from the front.
 */
#include "demo_server/journal.h"

#include <algorithm>

#include "demo_server/clock.h"

namespace demo {

void Journal::log_info(const std::string& module, const std::string& text) {
  // add_line takes mu_ itself, and the mutex is not recursive, so locking here as well would
  // deadlock.
  add_line(log_time() + " INFO " + module + ": " + text);
}

void Journal::add_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back(line);
  while (lines_.size() > 5000) lines_.pop_front();
}

std::string Journal::tail(int lines) const {
  std::lock_guard<std::mutex> lock(mu_);
  // A negative count becomes 0 before the cast, where -1 would turn into a huge size and return
  // the whole log.
  std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(lines, 0)), lines_.size());
  std::string text;
  for (std::size_t i = lines_.size() - n; i < lines_.size(); ++i) {
    text += lines_[i];
    text += '\n';
  }
  return text;
}

void Journal::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  activity_.push_back({now_sec(), text});
  while (activity_.size() > 100) activity_.pop_front();
}

Json Journal::recent(std::size_t count) const {
  std::lock_guard<std::mutex> lock(mu_);
  Json recent = Json::array();
  for (auto it = activity_.rbegin(); it != activity_.rend() && recent.size() < count; ++it)
    recent.push_back({{"time", iso_time(it->ts)}, {"text", it->text}});
  return recent;
}

}  // namespace demo
