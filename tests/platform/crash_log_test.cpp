// Crashes written down: a child process of the test program installs the handlers, opens the log
// and ends through std::terminate or (Windows) an unhandled exception; the parent reads the log.
#include "platform/crash_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/environment.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogsVariable = "KORVAN_TEST_CRASH_LOGS";

// Binary mode keeps the bytes as written, which the minidump signature check also relies on. A
// file that can't be opened gives an empty string, so a missing log fails the searches in
// expect_crash_lines.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child process runs the test body again: it takes the parent's folder from the environment.
fs::path crash_logs_dir(const std::string& name) {
  if (const auto inherited = environment::get(kLogsVariable)) return text_path(*inherited);
  const fs::path dir = test_env::make_dir(name) / "logs";
  // Set before EXPECT_EXIT starts the child, which inherits the variable and so writes into the
  // folder the parent reads afterwards.
  environment::set(kLogsVariable, path_text(dir));
  return dir;
}

// The handlers and the log get the same folder, so a minidump lands beside panel.log.
void start_journal(const fs::path& logs) {
  crash_log::install(logs);
  logging::open_file(logs, "start: crash test");
}

class CrashLog : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program afresh for the child instead of going on from a
  // fork, so everything above EXPECT_EXIT runs in both processes.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Left set, the variable would make the next test's crash_logs_dir return this test's folder.
  void TearDown() override { environment::set(kLogsVariable, std::nullopt); }
};

// On POSIX the status is a wait status: death by SIGABRT is not WIFEXITED and counts as abnormal,
// as does exit(1), while exit(0) does not. On Windows it is the plain exit code.
bool ended_abnormally(int status) {
#ifdef _WIN32
  return status != 0;
#else
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
#endif
}

}  // namespace

// What every crash leaves in the log, after the child's own lines.
void expect_crash_lines(const fs::path& logs, const std::string& cause) {
  const std::string log = read_all(logs / "panel.log");
  EXPECT_NE(log.find("start: crash test"), std::string::npos) << log;
  // The cause is matched as a prefix, so a caller can stop before a part that varies, such as an
  // address.
  EXPECT_NE(log.find("critical [crash] " + cause), std::string::npos) << log;
  EXPECT_NE(log.find("critical [crash] stack ("), std::string::npos) << log;
  EXPECT_NE(log.find("critical [crash]   #0 "), std::string::npos) << log;
}

TEST_F(CrashLog, ExceptionEscapingAThreadIsLoggedWithItsTextAndTheStack) {
  const fs::path logs = crash_logs_dir("thread");
  // The pattern is matched against the child's stderr, so the cause must appear there as well as
  // in the log. The exception's own text is checked in the log alone.
  EXPECT_EXIT(
      {
        start_journal(logs);
        std::thread([] { throw std::runtime_error("поток упал"); }).join();
      },
      ended_abnormally, "terminate: uncaught exception");
  expect_crash_lines(logs, "terminate: uncaught exception: поток упал");
#ifdef _WIN32
  EXPECT_NE(read_all(logs / "panel.log").find("critical [crash] minidump: "), std::string::npos);
#endif
}

TEST_F(CrashLog, TerminateWithoutAnExceptionIsLoggedToo) {
  const fs::path logs = crash_logs_dir("terminate");
  EXPECT_EXIT(
      {
        start_journal(logs);
        std::terminate();
      },
      ended_abnormally, "terminate: no active exception");
  expect_crash_lines(logs, "terminate: no active exception");
}

TEST(CrashLogMinidumps, OnlyTheNewestFewAreKept) {
  const fs::path logs = test_env::make_dir("dumps");
  for (const char* name :
       {"crash-20260101-100000-7.dmp", "crash-20260102-090000-8.dmp", "crash-20260103-080000-9.dmp",
        "crash-20251231-235959-6.dmp", "crash-20260104-070000-5.dmp", "panel.log", "other.dmp"}) {
    std::ofstream(logs / name) << "x";
  }
  // The date in the name decides, not the write order or the last number: 20251231 goes although
  // it is written after 20260102, and 20260104 stays with the lowest ending, 5. Files not named
  // like a crash dump are left alone.
  crash_log::detail::prune_minidumps(logs, crash_log::MINIDUMPS_KEPT);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(logs))
    left.push_back(path_text(entry.path().filename()));
  // Directory iteration has no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"crash-20260102-090000-8.dmp", "crash-20260103-080000-9.dmp",
                                      "crash-20260104-070000-5.dmp", "other.dmp", "panel.log"}));
}

#ifdef _WIN32
TEST_F(CrashLog, UnhandledExceptionLeavesItsLinesAndAMinidump) {
  const fs::path logs = crash_logs_dir("seh");
  EXPECT_EXIT(
      {
        start_journal(logs);
        RaiseException(0xE0504E4C, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      },
      ended_abnormally, "");
  // The empty pattern above accepts any stderr, so the cause is checked here; the code is logged
  // in lowercase hex.
  expect_crash_lines(logs, "unhandled exception 0xe0504e4c at ");
  const std::string log = read_all(logs / "panel.log");
  std::size_t dumps = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    if (entry.path().extension() != ".dmp") continue;
    ++dumps;
    // Minidump files begin with these four bytes, so an empty or cut-off file fails.
    EXPECT_EQ(read_all(entry.path()).substr(0, 4), "MDMP") << path_text(entry.path());
  }
  EXPECT_EQ(dumps, 1u) << log;
}
#endif
