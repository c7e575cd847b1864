// The demo server's clock: seconds since the epoch, their ISO 8601 UTC text, and the local
// time stamp that starts each line of the bot's log.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

std::int64_t now_sec();

// "2026-01-10T14:05:09Z".
std::string iso_time(std::int64_t ts);

// Local time with milliseconds, as the bot's log writes it: "2026-01-10 17:05:09,042".
std::string log_time();

}  // namespace demo
