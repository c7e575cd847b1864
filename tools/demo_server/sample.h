// How the sample numbers are made and shaped: seeded generators, rounding, the digits a price
// is given with, and the candle timeframes the bot knows.
#pragma once

#include <cmath>
#include <map>
#include <random>
#include <string>

namespace demo {

// A generator seeded with `seed` (the same sample data at every run), or by the system when the
// seed is 0.
inline std::mt19937 seeded_generator(unsigned seed) {
  return std::mt19937(seed ? seed : std::random_device{}());
}

inline double round_to(double v, int digits) {
  double f = std::pow(10.0, digits);
  return std::round(v * f) / f;
}

inline int price_digits(double price) {
  if (price >= 1000) return 1;
  if (price >= 10) return 3;
  if (price >= 1) return 4;
  return 6;
}

// The length of a candle timeframe ("15m", "1h", ...) in seconds; 0 for one the bot does not know.
inline int timeframe_seconds(const std::string& tf) {
  static const std::map<std::string, int> tfs = {
      {"1m", 60},   {"3m", 180},  {"5m", 300},   {"15m", 900},  {"30m", 1800},
      {"1h", 3600}, {"2h", 7200}, {"4h", 14400}, {"1d", 86400},
  };
  auto it = tfs.find(tf);
  return it == tfs.end() ? 0 : it->second;
}

}  // namespace demo
