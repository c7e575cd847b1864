// Linux: the stack from glibc's backtrace(), names demangled where the binary exports them; no
// system handler beyond std::terminate's (signals keep their default action and core dump).
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/crash_log.h"

namespace crash_log::detail {

namespace {

constexpr int kMaxFrames = 64;

// "binary(_ZN3foo3barEv+0x12) [0x55…]" with the mangled name readable.
std::string demangled(const std::string& frame) {
  const auto open = frame.find('(');
  const auto plus = frame.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) return frame;
  std::string result = frame.substr(0, open + 1) + name + frame.substr(plus);
  std::free(name);
  return result;
}

}  // namespace

std::vector<std::string> stack_frames() {
  void* addresses[kMaxFrames];
  const int count = backtrace(addresses, kMaxFrames);
  std::vector<std::string> frames;
  char** symbols = backtrace_symbols(addresses, count);
  for (int i = 0; i < count; ++i) {
    frames.push_back(symbols != nullptr ? demangled(symbols[i]) : std::string("?"));
  }
  std::free(symbols);
  return frames;
}

void install_system_handlers(const std::filesystem::path&) {}

void after_terminate_logged(const std::filesystem::path&) {}

}  // namespace crash_log::detail
