// The bot's journal: its log (the lines /api/logs serves) and its activity feed (the "recent"
// list of /api/status). Safe to use from any thread; it calls nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "support/values.h"

namespace demo {

class Journal {
 public:
  // One log line "<local time> INFO <module>: <text>".
  void log_info(const std::string& module, const std::string& text);
  // One whole log line; the newest 5000 are kept.
  void add_line(const std::string& line);
  // The last `lines` lines, each ended by a line break.
  std::string tail(int lines) const;

  // One entry of the activity feed; the newest 100 are kept.
  void note(const std::string& text);
  // Up to `count` entries, newest first, as {time, text}.
  Json recent(std::size_t count) const;

 private:
  struct Entry {
    std::int64_t ts;
    std::string text;
  };

  mutable std::mutex mu_;
  std::deque<std::string> lines_;
  std::deque<Entry> activity_;
};

}  // namespace demo
