/*
 * Checks, with real folders and process ids, how run folders are made, recorded, removed and
 * swept. Folders from run_folders::make() are tracked as held by this process, while the helper
 * owned_folder() imitates those left by other processes. The sweep test sets up two folders that
 * must go beside nine entries that must stay, then checks both groups.
 */
#include "support/run_folders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The child leaves through _exit, so it runs none of the test process's exit handlers and flushes
// none of its buffers. waitpid is essential: until it is collected, an ended child still occupies
// its process id and could pass for running.
pid_t dead_process_id() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

fs::path owned_folder(const fs::path& folder, pid_t owner) {
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the record is complete when the
  // function returns.
  std::ofstream(folder / run_folders::OWNER_FILE) << owner << '\n';
  return folder;
}

bool held(const fs::path& folder) {
  const auto all = run_folders::detail::held();
  return std::find(all.begin(), all.end(), folder) != all.end();
}

TEST(RunFolders, MadeFolderRecordsItsOwnerAndGoesWithRemoveAll) {
  const fs::path base = test_env::make_dir("base");
  const fs::path first = run_folders::make(base, run_folders::TRAY_PREFIX);
  const fs::path second = run_folders::make(base, run_folders::PANEL_PREFIX);
  EXPECT_EQ(first.parent_path(), base);
  // Searching backwards from position 0 can match only at the start, so the result is 0 for the
  // right prefix and npos otherwise.
  EXPECT_EQ(first.filename().string().rfind("korvan-tray-", 0), 0u);
  // Full access for the owner and none for group or others, which is mode 0700.
  EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);
  std::ifstream record(second / "owner.pid");
  long pid = 0;
  record >> pid;
  EXPECT_EQ(pid, getpid());

  // Removing one folder by name must leave the other both on disk and in the held list;
  // remove_all() then takes what is left.
  run_folders::remove(first);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(held(first));
  EXPECT_TRUE(held(second));
  run_folders::remove_all();
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(held(second));
}

TEST(RunFolders, MakeInAMissingFolderFailsWithItsName) {
  try {
    run_folders::make(test_env::root() / "missing", run_folders::TRAY_PREFIX);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

TEST(RunFolders, SweepRemovesOnlyOurFoldersOfDeadOwnersOfThisUser) {
  const fs::path base = test_env::make_dir("sweep");
  const pid_t dead = dead_process_id();
  const fs::path dead_tray = owned_folder(base / "korvan-tray-aaaaaa", dead);
  const fs::path dead_panel = owned_folder(base / "korvan-panel-bbbbbb", dead);
  struct Kept {
    fs::path folder;
    const char* why;
  };
  // Each entry breaks just one condition for removal. Most use the dead owner, so that the named
  // reason alone can save them. The entries without owned_folder() are only paths here and are
  // created below, and the "no record" entry uses a throw-away sibling that is deleted again.
  const std::vector<Kept> kept = {
      {owned_folder(base / "korvan-tray-live01", getppid()), "owner runs"},
      {owned_folder(base / "korvan-tray-mine01", getpid()), "owner is this process"},
      {owned_folder(base / "korvan-other-cccc", dead), "another prefix"},
      {owned_folder(base / "korvan-panel-", dead), "the bare prefix"},
      {owned_folder(base / "korvan-panel-broken", dead).parent_path() / "korvan-panel-norec",
       "no record"},
      {owned_folder(base / "korvan-tray-garbage", dead), "unreadable record"},
      {owned_folder(base / "korvan-tray-foreign", dead), "another user's"},
      {base / "korvan-tray-link", "a link"},
      {base / "korvan-panel-file", "a file"},
  };
  fs::create_directories(base / "korvan-panel-norec");
  fs::remove_all(base / "korvan-panel-broken");
  // Replaces the valid record, leaving text that cannot be read as a process id.
  std::ofstream(base / "korvan-tray-garbage" / "owner.pid") << "not a number";
  // Giving a folder to another user needs root rights; without them the test stops here.
  ASSERT_EQ(chown((base / "korvan-tray-foreign").c_str(), 4242, 4242), 0);
  // The link's target has a dead owner's record too, so a sweep that followed the link would find
  // a reason to delete it.
  const fs::path target = owned_folder(test_env::make_dir("elsewhere") / "inside", dead);
  fs::create_directory_symlink(target, base / "korvan-tray-link");
  std::ofstream(base / "korvan-panel-file") << dead;

  auto removed =
      run_folders::sweep_stale(base, {run_folders::TRAY_PREFIX, run_folders::PANEL_PREFIX});
  // Sorted because the sweep's order is not part of the check; "korvan-panel-" sorts before
  // "korvan-tray-".
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{dead_panel, dead_tray}));
  EXPECT_FALSE(fs::exists(dead_tray));
  EXPECT_FALSE(fs::exists(dead_panel));
  // symlink_status looks at the link itself, so the link entry is checked and not its target.
  for (const auto& k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(k.folder))) << k.why;
  EXPECT_TRUE(fs::exists(target / "owner.pid")) << "a link is never followed";

  // The dead owners' folders are already gone, so a second sweep finds nothing. A missing base
  // folder gives an empty list, not an exception.
  EXPECT_TRUE(run_folders::sweep_stale(base, {run_folders::PANEL_PREFIX}).empty());
  EXPECT_TRUE(run_folders::sweep_stale(base / "missing", {run_folders::TRAY_PREFIX}).empty());
}

// Restores an environment variable at the end of the test.
class KeptEnv {
 public:
  // Keeps the name's pointer, not a copy, so the name must outlive the object; the string literals
  // used here do. The value is copied because later changes to the environment may invalidate what
  // getenv returned.
  explicit KeptEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  // Null stands for a variable that was not set, which keeps that case apart from an empty value.
  ~KeptEnv() { test_env::set_env(name_, value_ ? value_->c_str() : nullptr); }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(RunFolders, TrayFolderGoesUnderTheUserRuntimeFolderWhereSet) {
  // Both are created before the first change, so they hold the original values and restore them
  // even when a check fails.
  const KeptEnv tmpdir("TMPDIR");
  const KeptEnv runtime("XDG_RUNTIME_DIR");
  test_env::set_env("TMPDIR", (test_env::root() / "tmp").c_str());
  test_env::set_env("XDG_RUNTIME_DIR", (test_env::root() / "run").c_str());
  EXPECT_EQ(run_folders::temp_dir(), test_env::root() / "tmp");
  EXPECT_EQ(run_folders::user_runtime_dir(), test_env::root() / "run");
  // An empty value counts as not set, so the lookup falls back to the temporary folder. With
  // TMPDIR gone as well, it ends at /tmp.
  test_env::set_env("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(run_folders::user_runtime_dir(), test_env::root() / "tmp");
  test_env::set_env("XDG_RUNTIME_DIR", nullptr);
  test_env::set_env("TMPDIR", nullptr);
  EXPECT_EQ(run_folders::user_runtime_dir(), fs::path("/tmp"));
}

}  // namespace
