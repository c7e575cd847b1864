#include "support/logging.h"

#include <map>
#include <sstream>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace logging {

namespace {

struct Hub {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    err->set_level(spdlog::level::info);
    dist->add_sink(err);
    return dist;
  }();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Loggers are used from detached threads until the very end: never destroyed.
Hub& hub() {
  static Hub* instance = new Hub();
  return *instance;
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
    logger->set_pattern("%H:%M:%S.%e %^%l%$ [%n] %v");
    it = h.loggers.emplace(std::string(module), std::move(logger)).first;
  }
  return *it->second;
}

void flush_all() { hub().fan_out->flush(); }

Capture::Capture() : sink_(std::make_shared<CaptureSink>()) { hub().fan_out->add_sink(sink_); }

Capture::~Capture() { hub().fan_out->remove_sink(sink_); }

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
