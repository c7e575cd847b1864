// The demo server's command line.
//
// Usage: demo-bot-server [--host 127.0.0.1] [--port 8765] [--token TEXT] [--fail-rate R]
//                        [--fail PATH-PREFIX]... [--signal-every SEC] [--analyze-delay SEC]
//                        [--seed N]
//
//   --token          only requests whose X-Admin-Token equals TEXT are served (401 otherwise);
//                    by default any administrator token is accepted
//   --fail-rate      the share (0..1) of requests, /api/health excepted, answered with 500
//   --fail           every request whose path begins with PATH-PREFIX is answered with 503
//   --signal-every   mean number of seconds between new signals (default 40)
//   --analyze-delay  seconds an ordinary Analyzer query takes (default 3; "top" takes twice)
//   --seed           the same prices and signals at every run (default: a new seed each run)
#pragma once

#include <string>
#include <vector>

namespace demo {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8765;
  std::string token;
  double fail_rate = 0.0;
  std::vector<std::string> fail_paths;
  double signal_every = 40.0;
  double analyze_delay = 3.0;
  unsigned seed = 0;
};

// False for an unknown option, a missing value or a value that is not a number where one is due.
bool parse_args(int argc, char** argv, Options& opt);

// The usage lines, on standard error.
void print_usage();

}  // namespace demo
