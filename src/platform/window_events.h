// The handlers a page window's owner registers and how a host calls them. Handlers may be added
// from any thread; a host fires them on its UI thread over a copy of the list, so a handler may
// add another while the list runs. A handler that throws is logged and the others still run.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "support/logging.h"

namespace platform {

class WindowEventHandlers {
 public:
  void on_loaded(std::function<void()> h) { add(loaded_, std::move(h)); }
  void on_closing(std::function<bool()> h) { add(closing_, std::move(h)); }
  void on_resized(std::function<void(int, int)> h) { add(resized_, std::move(h)); }
  void on_moved(std::function<void(int, int)> h) { add(moved_, std::move(h)); }
  void on_maximized(std::function<void()> h) { add(maximized_, std::move(h)); }
  void on_restored(std::function<void()> h) { add(restored_, std::move(h)); }
  void on_unminimized(std::function<void()> h) { add(unminimized_, std::move(h)); }

  void fire_loaded() { fire(loaded_); }
  void fire_resized(int width, int height) { fire(resized_, width, height); }
  void fire_moved(int x, int y) { fire(moved_, x, y); }
  void fire_maximized() { fire(maximized_); }
  void fire_restored() { fire(restored_); }
  void fire_unminimized() { fire(unminimized_); }

  // False when any closing handler refuses; every handler is asked, and one that throws does
  // not refuse.
  bool closing_allowed() {
    bool allow = true;
    for (const auto& handler : copy(closing_)) {
      try {
        if (!handler()) allow = false;
      } catch (const std::exception& e) {
        logging::get("webview_host").warn("closing: {}", e.what());
      }
    }
    return allow;
  }

 private:
  template <class List, class Handler>
  void add(List& list, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(std::move(handler));
  }
  template <class List>
  List copy(const List& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }
  template <class List, class... Args>
  void fire(const List& list, Args... args) {
    for (const auto& handler : copy(list)) {
      try {
        handler(args...);
      } catch (const std::exception& e) {
        logging::get("webview_host").warn("window event: {}", e.what());
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::function<void()>> loaded_;
  std::vector<std::function<bool()>> closing_;
  std::vector<std::function<void(int, int)>> resized_;
  std::vector<std::function<void(int, int)>> moved_;
  std::vector<std::function<void()>> maximized_;
  std::vector<std::function<void()>> restored_;
  std::vector<std::function<void()>> unminimized_;
};

}  // namespace platform
