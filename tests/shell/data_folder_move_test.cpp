#include "shell/data_folder_move.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>

#include "platform/user_folders.h"
#include "shell/paths.h"
#include "support/file_io.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using data_folder_move::Outcome;

namespace {

// A home folder holding an old data folder with state files, an install folder and a link.
class DataFolderMove : public ::testing::Test {
 protected:
  void SetUp() override {
    test_env::set_env("APPDATA", nullptr);
    use_home(test_env::make_dir("move-home"));
    test_env::set_env("XDG_DATA_HOME", test_env::make_dir("move-xdg").c_str());
  }
  void TearDown() override {
    test_env::set_env("APPDATA", test_env::appdata().c_str());
    test_env::set_env("HOME", (test_env::root() / "home").c_str());
    test_env::set_env("XDG_DATA_HOME", (test_env::root() / "xdg-data").c_str());
    std::error_code ec;
    if (!shm_home_.empty()) fs::remove_all(shm_home_, ec);
  }

  void use_home(const fs::path& home) {
    test_env::set_env("HOME", home.c_str());
    legacy_ = home / "KORVAN-Tavro-Veltrin";
    fs::create_directories(legacy_ / "app" / "_internal");
    json_file::write_text_atomic(legacy_ / "panel_config.json", R"({"host": "bot.example"})");
    json_file::write_text_atomic(legacy_ / "app" / paths::EXE_NAME, std::string(200000, 'e'));
    fs::create_directory_symlink("app", legacy_ / "current");
  }

  // A home folder on another file system than the XDG folder, so a rename cannot work.
  bool use_home_on_another_device() {
    char pattern[] = "/dev/shm/korvan-move-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    shm_home_ = pattern;
    use_home(shm_home_);
    return true;
  }

  fs::path target() const { return test_env::root() / "move-xdg" / "KORVAN-Tavro-Veltrin"; }

  void expect_moved_whole() const {
    EXPECT_FALSE(fs::exists(legacy_));
    EXPECT_EQ(json_file::read_text(target() / "panel_config.json"), R"({"host": "bot.example"})");
    EXPECT_EQ(fs::file_size(target() / "app" / paths::EXE_NAME), 200000u);
    EXPECT_TRUE(fs::is_directory(target() / "app" / "_internal"));
    EXPECT_EQ(fs::read_symlink(target() / "current"), "app");
    EXPECT_EQ(paths::get_user_appdata_dir(), target());
    // Nothing but the moved folder is left behind next to either place.
    for (const auto& dir : {legacy_.parent_path(), target().parent_path()}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename(), "KORVAN-Tavro-Veltrin") << entry.path();
      }
    }
  }

  fs::path legacy_;
  fs::path shm_home_;
};

}  // namespace

TEST_F(DataFolderMove, RenamesTheOldFolderOnceAndLeavesNothingBehind) {
  logging::Capture log;
  EXPECT_EQ(paths::get_user_appdata_dir(), legacy_) << "before the move the old folder is used";
  EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::Moved);
  expect_moved_whole();
  EXPECT_TRUE(log.contains("data folder moved from")) << log.dump();
  EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::NothingToMove);
}

TEST_F(DataFolderMove, AcrossFileSystemsCopiesVerifiesAndThenRemoves) {
  if (!use_home_on_another_device()) GTEST_SKIP() << "no /dev/shm to stand for another device";
  EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::Moved);
  expect_moved_whole();
}

namespace {

// The file system's flush as the move sees it: each call records whether the old folder was
// still there, and fails when asked to.
std::vector<bool> old_folder_at_sync;
fs::path watched_old_folder;
bool sync_fails = false;

int recording_sync(int) {
  old_folder_at_sync.push_back(fs::exists(watched_old_folder));
  if (!sync_fails) return 0;
  errno = EIO;
  return -1;
}

}  // namespace

TEST_F(DataFolderMove, TheCopyIsOnDiskBeforeTheOriginalGoes) {
  if (!use_home_on_another_device()) GTEST_SKIP() << "no /dev/shm to stand for another device";
  watched_old_folder = legacy_;
  old_folder_at_sync.clear();
  file_io::detail::set_sync_file(&recording_sync);
  {
    // A copy that cannot be flushed is not trusted: the original stays in use.
    sync_fails = true;
    logging::Capture log;
    EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::KeptOld);
    EXPECT_TRUE(log.contains(std::strerror(EIO))) << log.dump();
    EXPECT_EQ(json_file::read_text(legacy_ / "panel_config.json"), R"({"host": "bot.example"})");
    EXPECT_FALSE(fs::exists(target()));
  }
  sync_fails = false;
  old_folder_at_sync.clear();
  EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::Moved);
  file_io::detail::set_sync_file(nullptr);
  // Each file, each folder and the folder the copy was renamed into.
  EXPECT_GE(old_folder_at_sync.size(), 5u);
  for (const bool there : old_folder_at_sync) EXPECT_TRUE(there);
  expect_moved_whole();
}

// Copies that a move killed half way left beside the XDG folder are removed by the next one;
// the copy of a move still under way in another process stays.
TEST_F(DataFolderMove, LeftoverCopiesOfAnEarlierMoveAreRemoved) {
  const fs::path parent = target().parent_path();
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const fs::path leftover = parent / (".KORVAN-Tavro-Veltrin.moving-" + std::to_string(ended));
  const fs::path running = parent / (".KORVAN-Tavro-Veltrin.moving-" + std::to_string(getppid()));
  fs::create_directories(leftover / "app");
  json_file::write_text_atomic(leftover / "app" / "half.bin", "half");
  fs::create_directories(running);

  EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::Moved);

  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(running));
  fs::remove(running);
  expect_moved_whole();
}

TEST_F(DataFolderMove, FailuresKeepTheOldFolderInUseAndSayWhy) {
  // An XDG folder that already holds files is never overwritten.
  fs::create_directories(target());
  json_file::write_text_atomic(target() / "panel_config.json", "{}");
  {
    logging::Capture log;
    EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::KeptOld);
    EXPECT_TRUE(log.contains("already exists and is not empty")) << log.dump();
    EXPECT_EQ(paths::get_user_appdata_dir(), legacy_);
    EXPECT_EQ(json_file::read_text(legacy_ / "panel_config.json"), R"({"host": "bot.example"})");
    EXPECT_EQ(json_file::read_text(target() / "panel_config.json"), "{}");
  }
  // An empty one (left by some other program) is simply replaced.
  fs::remove(target() / "panel_config.json");
  EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::Moved);
  expect_moved_whole();
}

TEST_F(DataFolderMove, AProgramRunningFromInsideIsNotCopiedAwayFromUnderItself) {
  if (!use_home_on_another_device()) GTEST_SKIP() << "no /dev/shm to stand for another device";
  logging::Capture log;
  EXPECT_EQ(data_folder_move::move_legacy_data_dir(legacy_ / "app" / paths::EXE_NAME),
            Outcome::KeptOld);
  EXPECT_TRUE(log.contains("the running program lies inside it")) << log.dump();
  EXPECT_TRUE(fs::exists(legacy_ / "app" / paths::EXE_NAME));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(paths::get_user_appdata_dir(), legacy_);
}

TEST_F(DataFolderMove, AppdataOrWindowsMeansThereIsNothingToMove) {
  test_env::set_env("APPDATA", test_env::appdata().c_str());
  EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::NothingToMove);
  test_env::set_env("APPDATA", nullptr);
  platform::Override<platform::UserFolders> windows_folders(platform::windows_user_folders());
  EXPECT_EQ(data_folder_move::move_legacy_data_dir(), Outcome::NothingToMove);
  EXPECT_TRUE(fs::exists(legacy_ / "panel_config.json"));
}
