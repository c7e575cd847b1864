/*
 * Turns the command line into an Options, one flag and its value at a time, and writes only the
 * fields whose flags appear, so the caller's defaults stay for the rest. Parsing stops at the
 * first argument it cannot take; fields set before that point keep their new values.
 */
#include "demo_server/options.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace demo {

void print_usage() {
  std::cerr << "usage: demo-bot-server [--host 127.0.0.1] [--port 8765 (0: any free port)] [--token TEXT]\n"
               "                       [--fail-rate R] [--fail PATH-PREFIX]...\n"
               "                       [--signal-every SEC] [--analyze-delay SEC] [--seed N]\n";
}

bool parse_args(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i onto the value, so the loop's own ++i then passes both. With no argument left it
    // returns false, every branch is refused in turn and the last else ends the parse.
    auto next = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    try {
      if (a == "--host" && next(v)) {
        opt.host = v;
      } else if (a == "--port" && next(v)) {
        opt.port = std::stoi(v);
      } else if (a == "--token" && next(v)) {
        opt.token = v;
      } else if (a == "--fail-rate" && next(v)) {
        opt.fail_rate = std::stod(v);
      } else if (a == "--fail" && next(v)) {
        opt.fail_paths.push_back(v);
      } else if (a == "--signal-every" && next(v)) {
        opt.signal_every = std::max(1.0, std::stod(v));
      } else if (a == "--analyze-delay" && next(v)) {
        opt.analyze_delay = std::max(0.0, std::stod(v));
      } else if (a == "--seed" && next(v)) {
        opt.seed = static_cast<unsigned>(std::stoul(v));
      } else {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

}  // namespace demo
