// Waiting for a state in tests: polls a condition until it holds or the one generous limit passes
// (a loaded CI machine may be slow; a test never depends on how fast). True when it held.
//
//   ASSERT_TRUE(test_wait::wait_for([&] { return fs::exists(marker); }));
//   changed.wait_for(lock, test_wait::kLimit, [&] { return ended; });   // a condition variable
#pragma once

#include <chrono>
#include <thread>

namespace test_wait {

inline constexpr std::chrono::seconds kLimit{60};

template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = kLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace test_wait
