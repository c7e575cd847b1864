// Windows: the log file's name reaches the system as UTF-16 (a Cyrillic user name in its path).
// Only this file opens files through spdlog, so only its spdlog has wide file names.
#ifdef _WIN32
#define SPDLOG_WCHAR_FILENAMES
#endif

#include "support/logging.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <type_traits>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "support/environment.h"
#include "support/file_io.h"
#include "support/path_text.h"
#include "support/text.h"

namespace logging {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStderrPattern = "%H:%M:%S.%e %^%l%$ [%n] %v";
// Date and process id: a second panel or an update's hand-over may write between our lines.
constexpr const char* kFilePattern = "%Y-%m-%d %H:%M:%S.%e %P %l [%n] %v";
// Lines logged before the file opens (the start-up steps before the data folder is known).
constexpr std::size_t kEarlyLines = 500;

spdlog::level::level_enum level_from_environment() {
  const auto value = environment::get(LEVEL_VARIABLE);
  return value && text_util::ascii_lower(*value) == "debug" ? spdlog::level::debug
                                                            : spdlog::level::info;
}

struct Hub {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> to_stderr = [] {
    auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    err->set_pattern(kStderrPattern);
    err->set_level(spdlog::level::info);
    return err;
  }();
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> early =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kEarlyLines);
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out = [this] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(to_stderr);
    dist->add_sink(early);
    return dist;
  }();
  std::shared_ptr<spdlog::sinks::sink> file;
  std::optional<fs::path> file_path;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Loggers are used from detached threads until the very end: never destroyed.
Hub& hub() {
  static Hub* instance = new Hub();
  return *instance;
}

template <class Name = spdlog::filename_t>
Name spdlog_file_name(const fs::path& path) {
  if constexpr (std::is_same_v<Name, std::wstring>) {
    return path.wstring();  // Windows: the UTF-16 name, never the ANSI code page
  } else {
    return path_text(path);
  }
}

// One journal line per logged line: line ends and other control characters in the message (a
// signal's symbol, a server's error text) are written as escapes, so that nothing that came from
// outside can start a line of its own in the file.
class OneLineFormatter final : public spdlog::formatter {
 public:
  explicit OneLineFormatter(const std::string& pattern)
      : pattern_(pattern), inner_(std::make_unique<spdlog::pattern_formatter>(pattern)) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    const std::string escaped = text_util::one_line(payload);
    if (escaped.size() == payload.size()) return inner_->format(msg, dest);  // nothing escaped
    spdlog::details::log_msg line = msg;
    line.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    inner_->format(line, dest);
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<OneLineFormatter>(pattern_);
  }

 private:
  std::string pattern_;
  std::unique_ptr<spdlog::pattern_formatter> inner_;
};

std::shared_ptr<spdlog::sinks::sink> make_file_sink(const fs::path& file) {
  spdlog::file_event_handlers handlers;
  // Unbuffered: each line goes to the file in one append, whole, and none waits in memory when
  // the process dies. The journal is the user's: other local users do not read it.
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
    try {
      file_io::restrict_to_owner(stream);
    } catch (const file_io::Error& e) {
      std::fprintf(stderr, "log file access: %s\n", e.what());
    }
  };
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      spdlog_file_name(file), LOG_FILE_BYTES, LOG_FILES_KEPT, false, handlers);
  sink->set_formatter(std::make_unique<OneLineFormatter>(kFilePattern));
  sink->set_level(level_from_environment());
  return sink;
}

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedLine> snapshot() {
    std::lock_guard<std::mutex> lock(this->mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<CapturedLine> lines_;
};

}  // namespace

spdlog::logger& get(std::string_view module) {
  Hub& h = hub();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.loggers.find(module);
  if (it == h.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(module), h.fan_out);
    logger->set_level(spdlog::level::debug);
    // A warning may be the last line before a crash or a kill: it reaches the OS at once.
    logger->flush_on(spdlog::level::warn);
    it = h.loggers.emplace(std::string(module), std::move(logger)).first;
  }
  return *it->second;
}

void open_file(const fs::path& logs_dir, const std::string& start_record) {
  Hub& h = hub();
  const fs::path file = logs_dir / LOG_FILE_NAME;
  std::shared_ptr<spdlog::sinks::sink> sink;
  try {
    sink = make_file_sink(file);
  } catch (const std::exception& e) {
    get("logging").warn("log file: {}", e.what());
    return;
  }
  const spdlog::details::log_msg record("panel", spdlog::level::info, start_record);
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.file) h.fan_out->remove_sink(h.file);
    sink->log(record);
    if (h.early) {
      for (const auto& line : h.early->last_raw()) {
        if (sink->should_log(line.level)) sink->log(line);
      }
      h.fan_out->remove_sink(h.early);
      h.early.reset();
    }
  }
  h.fan_out->log(record);  // standard error and any capture see it too
  std::lock_guard<std::mutex> lock(h.mutex);
  h.fan_out->add_sink(sink);
  h.file = std::move(sink);
  h.file_path = file;
}

std::optional<fs::path> file_path() {
  Hub& h = hub();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.file_path;
}

void close_file() {
  Hub& h = hub();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.file) h.fan_out->remove_sink(h.file);
  if (h.early) h.fan_out->remove_sink(h.early);
  h.file.reset();
  h.file_path.reset();
  // What is logged until the next open goes into that file after its start record.
  h.early = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kEarlyLines);
  h.fan_out->add_sink(h.early);
}

void apply_level_from_environment() {
  Hub& h = hub();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.file) h.file->set_level(level_from_environment());
}

void flush_all() {
  hub().fan_out->flush();
}

Capture::Capture() : sink_(std::make_shared<CaptureSink>()) {
  hub().fan_out->add_sink(sink_);
}

Capture::~Capture() {
  hub().fan_out->remove_sink(sink_);
}

std::vector<CapturedLine> Capture::lines() const {
  return static_cast<CaptureSink&>(*sink_).snapshot();
}

bool Capture::contains(std::string_view fragment) const {
  for (const auto& line : lines()) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string Capture::dump() const {
  std::ostringstream out;
  for (const auto& line : lines()) {
    out << line.logger << ' ' << spdlog::level::to_string_view(line.level).data() << ' '
        << line.text << '\n';
  }
  return out.str();
}

}  // namespace logging
