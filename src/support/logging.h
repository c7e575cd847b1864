// Named loggers: one per module, all writing to standard error. Tests add a capture sink.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace logging {

// The logger named after a module ("api_client", "tray_service", ...), made on first use.
// Debug lines are passed to sinks; the standard error sink shows info and above.
spdlog::logger& get(std::string_view module);

// Flushes every module's logger (before the process ends).
void flush_all();

struct CapturedLine {
  std::string logger;
  spdlog::level::level_enum level;
  std::string text;
};

// Collects every line logged by any module while it lives.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<CapturedLine> lines() const;
  // True when some captured line's text contains `fragment`.
  bool contains(std::string_view fragment) const;
  // The whole capture as "logger level text" lines, for failure messages.
  std::string dump() const;

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace logging
