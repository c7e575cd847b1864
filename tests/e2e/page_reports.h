// The loopback server a test page of the real-window suites reports to (POST /report with
// {kind, data}) and takes commands from (GET /command answers the last command sent, once).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/values.h"

namespace e2e {

class PageReports {
 public:
  PageReports() {
    server_.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(Json::parse(request.body, nullptr, false));
      changed_.notify_all();
      response.set_header("Access-Control-Allow-Origin", "*");
    });
    server_.Get("/command", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content(command_, "text/plain");
      command_.clear();
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageReports() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  void send(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    command_ = command;
  }
  // The first report of this kind, waiting up to `limit` for it; null when none came.
  Json wait_for(const std::string& kind, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait_for(
        kind, [](const Json&) { return true; }, limit);
  }
  // The first report of this kind whose data `matches`.
  Json wait_for(const std::string& kind, const std::function<bool(const Json&)>& matches,
                std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    Json found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& report : reports_) {
        if (report.is_object() && report.value("kind", "") == kind &&
            matches(report.value("data", Json()))) {
          found = report;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> reports_;
  std::string command_;
};

}  // namespace e2e
