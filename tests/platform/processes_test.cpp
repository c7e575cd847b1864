// The Linux processes facility run for real: a program that outlives its time limit.
#include "platform/processes.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Whether a process with exactly this command line exists.
bool running(const std::string& command_line) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    if (text == command_line) return true;
  }
  return false;
}

}  // namespace

TEST(LinuxProcesses, AProgramOverItsTimeLimitIsKilledAndReportedTimedOut) {
  // Far longer than the limit, and a number no other process of the machine sleeps.
  const std::string seconds = "100000" + std::to_string(getpid());
  const auto result = platform::make_default<platform::Processes>().run(
      {"/bin/sleep", seconds}, std::chrono::milliseconds(500), {});
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1) << "a program cut short has no exit code";
  EXPECT_FALSE(running(std::string("/bin/sleep") + '\0' + seconds + '\0'))
      << "killed and reaped before run() returned";
}
#endif
