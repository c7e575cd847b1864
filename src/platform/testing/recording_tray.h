// A tray for tests: records the icons made (name, image, title, menu) and lets tests click menu
// items, which run on the icon's own loop thread as on the real tray.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/tray.h"

namespace platform::testing {

class RecordingTrayIcon : public TrayIcon {
 public:
  RecordingTrayIcon(std::string name, RgbaImage image, std::string title,
                    std::vector<TrayMenuItem> menu)
      : name(std::move(name)),
        image(std::move(image)),
        title(std::move(title)),
        menu(std::move(menu)) {}

  const std::string name;
  const RgbaImage image;
  const std::string title;
  const std::vector<TrayMenuItem> menu;

  // Queues the item's action on the loop thread and waits until it has run.
  void click(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto before = done_;
    bool found = false;
    for (const auto& item : menu) {
      if (item.text == text) {
        actions_.push_back(item.action);
        found = true;
      }
    }
    if (!found) throw std::runtime_error("no menu item " + text);
    wake_.notify_all();
    wake_.wait(lock, [&] { return done_ > before || stopped_; });
  }
  bool running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ && !stopped_;
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

  void run() override {
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    for (;;) {
      wake_.wait(lock, [this] { return stopped_ || !actions_.empty(); });
      if (stopped_) break;
      auto action = std::move(actions_.front());
      actions_.pop_front();
      lock.unlock();
      action();
      lock.lock();
      ++done_;
      wake_.notify_all();
    }
    running_ = false;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> actions_;
  int done_ = 0;
  bool running_ = false;
  bool stopped_ = false;
};

class RecordingTray : public Tray {
 public:
  std::shared_ptr<TrayIcon> create_icon(const std::string& name, const RgbaImage& image,
                                        const std::string& title,
                                        std::vector<TrayMenuItem> menu) override {
    auto icon = std::make_shared<RecordingTrayIcon>(name, image, title, std::move(menu));
    std::lock_guard<std::mutex> lock(mutex_);
    icons_.push_back(icon);
    made_.notify_all();
    return icon;
  }
  // Waits (up to a generous limit) for the n-th icon to be made.
  std::shared_ptr<RecordingTrayIcon> wait_for_made_icon(std::size_t index = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    made_.wait_for(lock, std::chrono::seconds(10), [&] { return icons_.size() > index; });
    return icons_.size() > index ? icons_[index] : nullptr;
  }
  // Waits (up to a generous limit) for the n-th icon to be made and running.
  std::shared_ptr<RecordingTrayIcon> wait_for_icon(std::size_t index = 0) {
    auto icon = wait_for_made_icon(index);
    if (!icon) return nullptr;
    for (int i = 0; i < 1000 && !icon->running() && !icon->stopped(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return icon;
  }
  // What presence() answers from now on.
  void set_presence(bool shown, std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    presence_ = {shown, std::move(reason)};
  }
  TrayPresence presence() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return presence_;
  }
  std::size_t icon_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return icons_.size();
  }

 private:
  TrayPresence presence_{true, "a test tray"};
  std::mutex mutex_;
  std::condition_variable made_;
  std::vector<std::shared_ptr<RecordingTrayIcon>> icons_;
};

}  // namespace platform::testing
