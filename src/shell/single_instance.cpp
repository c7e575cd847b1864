/*
 * Decides whether this process is the primary panel, by a named mutex on Windows and by a lock
 * with a request channel elsewhere. A mutex that cannot be created, or an exception from the lock,
 * counts as primary, so a failing mechanism does not keep the panel from starting.
 */
#include "shell/single_instance.h"

#include <thread>

#include "platform/instance_channel.h"
#include "platform/os.h"
#include "support/logging.h"

namespace single_instance {

namespace {

spdlog::logger& log() {
  return logging::get("single_instance");
}

bool acquire_windows_mutex(platform::Os& os) {
  const platform::Handle handle = os.create_mutex(MUTEX_NAME);
  if (handle == 0) return true;  // no mutex: run as primary without one
  // An existing mutex yields a handle too; only the last error tells the cases apart, so it is
  // read before another call can change it.
  if (os.last_error() == platform::kErrorAlreadyExists) {
    os.close_handle(handle);
    return false;
  }
  // The handle stays open until the process ends; the system then releases the mutex.
  return true;
}

bool acquire_session_lock() {
  auto& channel = platform::instance_channel();
  const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_LIMIT;
  for (;;) {
    // Tried again on each round, so a primary that ends during the wait hands its role over.
    if (channel.try_lock(LOCK_NAME)) return true;
    if (channel.ask_primary(LOCK_NAME)) {
      log().info("the panel already runs: brought it forward");
      return false;
    }
    // Checked after both attempts, so each is made at least once.
    if (std::chrono::steady_clock::now() >= deadline) {
      log().warn("the panel already runs but did not answer");
      return false;
    }
    std::this_thread::sleep_for(HAND_OVER_RETRY);
  }
}

}  // namespace

bool acquire_single_instance() {
  platform::Os& os = platform::os();
  if (os.is_windows()) return acquire_windows_mutex(os);
  try {
    return acquire_session_lock();
  } catch (const std::exception& e) {
    log().warn("no session lock, running without one: {}", e.what());
    return true;
  }
}

void serve_second_starts(std::function<bool()> bring_forward) {
  if (platform::os().is_windows()) return;
  platform::instance_channel().serve(std::move(bring_forward));
}

}  // namespace single_instance
