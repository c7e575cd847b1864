// Polls a condition until it holds or the limit passes; true when it held.
#pragma once

#include <chrono>
#include <thread>

namespace test_wait {

template <class Condition>
bool wait_for(Condition condition,
              std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace test_wait
