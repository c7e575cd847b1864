// The system's folder watch on real folders: a file renamed into the folder wakes a wait, even one
// that began after the change; a quiet folder lets the wait run out; a wake ends a wait at once.
#include "platform/folder_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/test_env.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write_aside_and_rename(const fs::path& file, const std::string& text) {
  const fs::path part = file.string() + ".part";
  std::ofstream(part, std::ios::binary) << text;
  fs::rename(part, file);
}

TEST(FolderWatch, AChangeWakesTheWaitAndAQuietFolderLetsItRunOut) {
  const fs::path folder = test_env::make_dir("watched");
  auto changes = platform::folder_watch().watch(folder);
  EXPECT_FALSE(changes->wait(0ms)) << "nothing changed yet";

  // Made before the wait began: kept for it, and seen once.
  write_aside_and_rename(folder / "notify_action.txt", "signals");
  EXPECT_TRUE(changes->wait(test_wait::kLimit));
  fs::remove(folder / "notify_action.txt");
  EXPECT_TRUE(changes->wait(test_wait::kLimit)) << "a removal is a change too";

  // Made by another thread, before or while the wait runs.
  std::thread writer([&] { write_aside_and_rename(folder / "notify_action.txt", "analyzer"); });
  EXPECT_TRUE(changes->wait(test_wait::kLimit));
  writer.join();
}

// A wake from another thread ends a wait that no change would end; a change made after the wake
// is kept for the next wait.
TEST(FolderWatch, AWakeEndsTheWaitAndKeepsTheChangeForTheNextOne) {
  const fs::path folder = test_env::make_dir("watched-and-woken");
  auto changes = platform::folder_watch().watch(folder);
  std::thread waker([&] { changes->wake(); });
  EXPECT_FALSE(changes->wait(std::chrono::hours(1)));
  waker.join();

  changes->wake();
  write_aside_and_rename(folder / "notify_action.txt", "signals");
  EXPECT_FALSE(changes->wait(std::chrono::hours(1))) << "the wake comes first";
  EXPECT_TRUE(changes->wait(test_wait::kLimit)) << "the change was kept";
}

#ifndef _WIN32
// Linux ends the watch when the folder goes; every later wait says so instead of waiting for
// changes that can no longer come. (How a removed folder ends a Windows change notification is
// left to a real Windows: Wine's follows Linux's files.)
TEST(FolderWatch, AWatchWhoseFolderIsRemovedSaysItHasEnded) {
  const fs::path folder = test_env::make_dir("watched-then-removed");
  auto changes = platform::folder_watch().watch(folder);
  fs::remove(folder);
  for (int wait = 0; wait < 2; ++wait) {
    try {
      changes->wait(test_wait::kLimit);
      FAIL() << "a wait on a removed folder went on";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("removed or moved"), std::string::npos) << e.what();
    }
  }
}
#endif

TEST(FolderWatch, AFolderThatIsNotThereIsRefusedByName) {
  const fs::path missing = test_env::make_dir("watch-parent") / "gone";
  try {
    platform::folder_watch().watch(missing);
    FAIL() << "a missing folder was watched";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("folder watch for"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("gone"), std::string::npos) << e.what();
  }
}

}  // namespace
