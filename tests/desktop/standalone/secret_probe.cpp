// Drives the default secret store from a fresh process, as the panel would at start-up.
// Usage: desktop_secret_probe (store NAME VALUE | load NAME)...
// Prints "load NAME: VALUE" or "load NAME: (none)" per load, then "warning: TEXT" for every
// warning the secret store logged.
#include <cstdio>
#include <string>

#include "platform/secret_store.h"
#include "support/logging.h"

int main(int argc, char** argv) {
  logging::Capture capture;
  auto& store = platform::secret_store();
  for (int i = 1; i < argc; ++i) {
    const std::string op = argv[i];
    if (op == "store" && i + 2 < argc) {
      store.store(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (op == "load" && i + 1 < argc) {
      const auto value = store.load(argv[i + 1]);
      std::printf("load %s: %s\n", argv[i + 1], value ? value->c_str() : "(none)");
      i += 1;
    } else {
      std::fprintf(stderr, "desktop_secret_probe: bad arguments at '%s'\n", op.c_str());
      return 2;
    }
  }
  for (const auto& line : capture.lines()) {
    if (line.logger == "secret_store" && line.level >= spdlog::level::warn) {
      std::printf("warning: %s\n", line.text.c_str());
    }
  }
  return 0;
}
