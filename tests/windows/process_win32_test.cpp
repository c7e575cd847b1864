// What happens between processes on Windows, run under Wine: the single-instance mutex seen from a
// second process, the run folders of a process, and the apply scripts run by the real command
// interpreter. The second processes are this test program itself, started with a test filter
// and an environment variable that tell it what to do (the Win32ProcessChild tests).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os.h"
#include "platform/processes.h"
#include "support/environment.h"
#include "support/path_text.h"
#include "support/random.h"
#include "support/run_folders.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "update/apply_scripts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_wait::wait_for;

// Its presence lets the Win32ProcessChild tests run; its value picks a branch in CreatesTheMutex
// and is not looked at by the other children.
constexpr const char* kChildMode = "KORVAN_CHILD_MODE";
constexpr const char* kChildMutex = "KORVAN_CHILD_MUTEX";
constexpr const char* kChildFolder = "KORVAN_CHILD_FOLDER";
// The blanks in the name mean that a command line naming this program has to quote it.
constexpr const char* kExeName = "KORVAN Tavro Veltrin.exe";

// A file that cannot be opened gives an empty string instead of an exception, so a comparison with
// the expected text fails and the test goes on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets environment variables for the processes started from here, until the end of the scope.
class ChildEnvironment {
 public:
  // Changes this process's own environment, which a process started without an environment block
  // of its own inherits. The object has to live until the child has been started, not until it
  // ends. The names are kept as pointers, so they must outlive the object, as string constants do.
  ChildEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      names_.push_back(name);
      environment::set(name, value);
    }
  }
  // Removes the variables and does not bring back earlier values, so two scopes that set the same
  // name must not be nested.
  ~ChildEnvironment() {
    for (const char* name : names_) environment::set(name, std::nullopt);
  }

 private:
  std::vector<const char*> names_;
};

// Blocks until the child ends or the limit passes, so a test that has to act while the child runs
// calls this from a second thread.
platform::ProcessResult run_child(const std::string& test, std::chrono::milliseconds limit = 120s) {
  return platform::make_default<platform::Processes>().run(
      {path_text(environment::executable_path()), "--gtest_filter=Win32ProcessChild." + test},
      limit, {});
}

// The exit code alone is not enough: a skipped child, or a filter that matches no test, also ends
// with 0, but GoogleTest then reports 0 tests passed.
bool passed(const platform::ProcessResult& result) {
  return result.exit_code == 0 && result.output.find("[  PASSED  ] 1 test") != std::string::npos;
}

// The children. Each does nothing unless started by one of the tests below.
class Win32ProcessChild : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so an ordinary run of the whole program does
  // not wait for markers that nobody writes.
  void SetUp() override {
    if (!environment::get(kChildMode)) {
      GTEST_SKIP() << "runs only as a second process started by the Win32Process tests";
    }
  }
  // May dereference without a check because SetUp has skipped the test when the variable is unset.
  std::string mode() const { return *environment::get(kChildMode); }
  fs::path folder() const { return text_path(environment::get(kChildFolder).value_or("")); }
};

// One body for three roles, chosen by the mode: the name is taken already, the name is free, or
// the name is free and stays held while the parent looks.
TEST_F(Win32ProcessChild, CreatesTheMutex) {
  auto& os = platform::make_default<platform::Os>();
  const platform::Handle handle = os.create_mutex(environment::get(kChildMutex).value_or(""));
  ASSERT_NE(handle, 0u);
  // Read directly after the creation, before another system call can replace it. Opening an
  // existing mutex also yields a valid handle, so this code is what tells the two cases apart.
  const std::uint32_t error = os.last_error();
  if (mode() == "expect-exists") {
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
  } else if (mode() == "expect-new") {
    EXPECT_EQ(error, 0u);
  } else if (mode() == "hold") {
    EXPECT_EQ(error, 0u);
    // Holds the mutex until the parent has looked.
    std::ofstream(folder() / "holding").close();
    // The handle stays open during this wait. Its 60 s are shorter than the 120 s run_child
    // allows, so a parent that does not answer shows up as a failed expectation here and not as a
    // killed child.
    EXPECT_TRUE(wait_for([&] { return fs::exists(folder() / "looked"); }, 60s));
  }
  os.close_handle(handle);
}

// Started as the panel by an apply script: records which program ran, from which folder.
// Written aside and renamed, so the parent that sees started.txt also sees its whole content.
TEST_F(Win32ProcessChild, RecordsItsStart) {
  {
    // Binary mode keeps the line end as a single "\n", which the parent compares byte for byte.
    // The block closes the stream before the rename, as Windows does not normally rename a file
    // that is open for writing.
    std::ofstream out(folder() / "started.part", std::ios::binary);
    out << path_text(environment::executable_path()) << "\n" << path_text(fs::current_path());
  }
  fs::rename(folder() / "started.part", folder() / "started.txt");
}

// Stands in for a running panel until the parent's marker appears.
TEST_F(Win32ProcessChild, RunsUntilToldToEnd) {
  // Tells the parent that the process is up, so that it looks at the process list no earlier than
  // that.
  std::ofstream(folder() / "running").close();
  EXPECT_TRUE(wait_for([&] { return fs::exists(folder() / "end"); }, 120s));
}

TEST(Win32Process, TheNamedMutexIsSeenFromAnotherProcess) {
  auto& os = platform::make_default<platform::Os>();
  // The random part keeps runs side by side from meeting in one name. The "Global\" prefix puts
  // the name in the namespace that Windows sessions share.
  const std::string name = "Global\\KORVAN.Test." + random_hex(8);
  const fs::path folder = test_env::make_dir("mutex");

  const platform::Handle mine = os.create_mutex(name);
  ASSERT_NE(mine, 0u);
  // Zero here proves that this process made the mutex, without which the child's "already exists"
  // would say nothing about this handle.
  ASSERT_EQ(os.last_error(), 0u);
  {
    ChildEnvironment child{{kChildMode, "expect-exists"}, {kChildMutex, name}};
    const auto result = run_child("CreatesTheMutex");
    EXPECT_TRUE(passed(result)) << result.output;
  }
  // Windows drops a named mutex with its last handle. The first child has ended by now, so this
  // was the last one and the next child must find the name free.
  os.close_handle(mine);
  {
    ChildEnvironment child{{kChildMode, "expect-new"}, {kChildMutex, name}};
    const auto result = run_child("CreatesTheMutex");
    EXPECT_TRUE(passed(result)) << "the mutex ends with its last handle\n" << result.output;
  }
  // The other way round: a second process holds it while this one looks.
  ChildEnvironment child{
      {kChildMode, "hold"}, {kChildMutex, name}, {kChildFolder, path_text(folder)}};
  platform::ProcessResult held;
  // run_child blocks, so it runs on a thread while this one probes. `held` is written there and
  // may be read only after the join.
  std::thread holder([&] { held = run_child("CreatesTheMutex"); });
  const bool holding = wait_for([&] { return fs::exists(folder / "holding"); }, 60s);
  std::uint32_t seen = 0;
  // Without the marker the probe could come before the child's creation and make the mutex itself;
  // `seen` then stays 0.
  if (holding) {
    const platform::Handle probe = os.create_mutex(name);
    seen = os.last_error();
    if (probe != 0) os.close_handle(probe);
  }
  // Written even when the child did not report, so that a late child does not wait out its 60 s,
  // and before the join, which would otherwise wait for a child that waits for this file.
  std::ofstream(folder / "looked").close();
  holder.join();
  // Comes after the join because a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  ASSERT_TRUE(holding) << held.output;
  EXPECT_EQ(seen, platform::kErrorAlreadyExists);
  EXPECT_TRUE(passed(held)) << held.output;
}

TEST(Win32RunFolders, TheTemporaryFolderIsWindowsOwnAndACurrentFolderIsLeftToRemoveIt) {
  // A TMPDIR from the POSIX side names no Windows folder.
  const auto kept = environment::get("TMPDIR");
  environment::set("TMPDIR", "/tmp");
  EXPECT_EQ(run_folders::temp_dir(), fs::temp_directory_path());
  // `kept` is empty when TMPDIR was not set, and the variable is then removed again.
  environment::set("TMPDIR", kept);

  const fs::path folder = run_folders::make(test_env::make_dir("runs"), run_folders::PANEL_PREFIX);
  fs::create_directories(folder / "ui");
  std::ofstream(folder / "ui" / "index.html") << "x";
  const fs::path before = fs::current_path();
  // Windows does not remove a folder that is a process's current one, so remove_all has to step
  // out of it first.
  fs::current_path(folder);
  run_folders::remove_all();
  // Taken before the old current folder is set again, since it shows where remove_all went: the
  // parent of the removed folder.
  const fs::path after = fs::current_path();
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(folder)) << "the folder that was the current folder is removed";
  // Both sides are made canonical because one folder can be spelled in several ways, for instance
  // with short names.
  EXPECT_EQ(fs::weakly_canonical(after), fs::weakly_canonical(folder.parent_path()));
}

// Starts `command` without a window; the caller closes the handles.
PROCESS_INFORMATION start_process(std::wstring command) {
  // The command is taken by value because CreateProcessW may write into the buffer it is given.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // With no application name the program is read from the command line, so a path with blanks must
  // arrive in quotes. The null environment makes the child inherit this process's, including what
  // a ChildEnvironment has set.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    // The test goes on after this failure, and the caller gets a structure of zeros, with null
    // handles and process id 0.
    ADD_FAILURE() << "cannot start a process";
  }
  return process;
}

TEST(Win32RunFolders, AFolderWhoseOwnerEndedIsSweptAndOneOfARunningProcessIsKept) {
  const fs::path base = test_env::make_dir("sweep");
  // Makes a run folder as a panel would leave it, with the owner's process id in its record, and
  // returns the path.
  auto owned_by = [&](const std::string& name, DWORD pid) {
    fs::create_directories(base / name / "ui");
    std::ofstream(base / name / run_folders::OWNER_FILE) << pid << "\n";
    return base / name;
  };
  PROCESS_INFORMATION ended = start_process(L"cmd /c exit 0");
  ASSERT_EQ(WaitForSingleObject(ended.hProcess, 30000), WAIT_OBJECT_0);
  // Closed before the sweep: an open handle keeps the object of an ended process, and with it the
  // process id, in existence.
  CloseHandle(ended.hThread);
  CloseHandle(ended.hProcess);
  // The running owner is this test program as a child that waits to be ended: ended below by
  // TerminateProcess, it leaves no grandchild (as `cmd /c ping` did) holding the test's output.
  const fs::path child_folder = test_env::make_dir("sweep-child");
  PROCESS_INFORMATION running{};
  {
    ChildEnvironment child{{kChildMode, "run"}, {kChildFolder, path_text(child_folder)}};
    // The child has its own copy of the environment once this returns, so the variables can go at
    // the end of the block while it still runs.
    running = start_process(L"\"" + environment::executable_path().wstring() +
                            L"\" --gtest_filter=Win32ProcessChild.RunsUntilToldToEnd");
  }
  const fs::path dead = owned_by("korvan-panel-dead", ended.dwProcessId);
  const fs::path alive = owned_by("korvan-panel-alive", running.dwProcessId);
  const fs::path unrecorded = base / "korvan-panel-new";
  fs::create_directories(unrecorded);  // a start that has not written its record yet

  // Runs while the second owner is alive; ending that process first would make both recorded
  // folders stale.
  const auto removed = run_folders::sweep_stale(base, {run_folders::PANEL_PREFIX});
  TerminateProcess(running.hProcess, 0);
  CloseHandle(running.hThread);
  CloseHandle(running.hProcess);
  // The exact list shows that neither the running owner's folder nor the one without a record was
  // reported as removed.
  EXPECT_EQ(removed, std::vector<fs::path>{dead});
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(unrecorded));
}

// ---- The apply scripts under the real command interpreter ----

// A folder with a blank, "&" and a single quote in its name, as a user name may hold.
fs::path script_folder() {
  const fs::path folder = test_env::make_dir("apply") / "O'Neil & Co";
  fs::create_directories(folder);
  return folder;
}

// `cmd /c` passes on the exit code of the script, which the tests compare with 0 for success and 1
// for a failed copy.
platform::ProcessResult run_script(const fs::path& script, std::chrono::milliseconds limit = 120s) {
  return platform::make_default<platform::Processes>().run({"cmd", "/c", path_text(script)}, limit,
                                                           {});
}

// True when `tasklist` lists a process of the given image name; Wine's prints nothing.
bool tasklist_lists(const std::string& image) {
  // The table that tasklist prints cuts image names at 25 characters. kExeName has 24, so it can
  // be found whole; a longer name would not be.
  const auto result = platform::make_default<platform::Processes>().run(
      {"tasklist", "/FI", "IMAGENAME eq " + image}, 60s, {});
  return result.output.find(image) != std::string::npos;
}

struct ExeReplace {
  // The order matters: members are initialised as declared, and `updates`, `current`, `backup`,
  // `fresh`, `script` and `log` are built from ones before them or from the root.
  fs::path data, app, updates, current, backup, fresh, script, log;
  explicit ExeReplace(const fs::path& root)
      : data(root / "data"),
        app(root / "app"),
        updates(root / "data" / "updates"),
        current(app / kExeName),
        backup(app / (std::string(kExeName) + ".bak")),
        fresh(updates / kExeName),
        script(data / app_updater::APPLY_SCRIPT_NAME),
        log(data / app_updater::APPLY_LOG_NAME) {
    // Makes the folders but no files, so each test decides which of the old program, the backup
    // and the download exist.
    fs::create_directories(updates);
    fs::create_directories(app);
  }
  // Fills the updater's own template with this layout's paths, so the tests run the text that the
  // updater generates. Binary mode leaves its line ends as generated.
  void write_script() const {
    const std::string text = app_updater::detail::exe_replace_script({
        {"log", path_text(log)},
        {"backup", path_text(backup)},
        {"current_exe", path_text(current)},
        {"current_dir", path_text(app)},
        {"new_exe", path_text(fresh)},
        {"script", path_text(script)},
    });
    std::ofstream(script, std::ios::binary) << text;
  }
};

TEST(ApplyScriptsCmd, ExeReplaceSwapsTheExecutableStartsItAndDeletesItself) {
  const fs::path root = script_folder();
  const fs::path marker_folder = test_env::make_dir("started");
  ExeReplace layout(root);
  std::ofstream(layout.current, std::ios::binary) << "the old panel";
  // A backup from an earlier update is in the way here, and the script has to replace it. The
  // different texts show later which file ended up where.
  std::ofstream(layout.backup, std::ios::binary) << "an older backup";
  // The "new panel" is this test program: started without arguments, the filter in its
  // environment makes it record its start and end.
  fs::copy_file(environment::executable_path(), layout.fresh);
  layout.write_script();

  // The variables pass through cmd to the program that the script starts. They stay set to the end
  // of the test, which covers that start.
  ChildEnvironment child{{kChildMode, "started"},
                         {kChildFolder, path_text(marker_folder)},
                         {"GTEST_FILTER", "Win32ProcessChild.RecordsItsStart"}};
  const auto result = run_script(layout.script);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // The script can end before the program it started has written its record, so the file is waited
  // for.
  EXPECT_TRUE(wait_for([&] { return fs::exists(marker_folder / "started.txt"); }, 60s))
      << "the new panel was not started\n"
      << result.output;
  const std::string started = read_file(marker_folder / "started.txt");
  EXPECT_EQ(started, path_text(layout.current) + "\n" + path_text(layout.app))
      << "started from its own folder";
  EXPECT_EQ(read_file(layout.backup), "the old panel") << "the previous one kept as .bak";
  // The size is enough to tell the copied program from the 13 bytes of "the old panel".
  EXPECT_EQ(fs::file_size(layout.current), fs::file_size(environment::executable_path()));
  EXPECT_FALSE(fs::exists(layout.fresh)) << "the download is deleted";
  EXPECT_FALSE(fs::exists(layout.script)) << "the script deletes itself";
  const std::string log = read_file(layout.log);
  EXPECT_NE(log.find("] Exe replace start"), std::string::npos) << log;
  EXPECT_NE(log.find("] Starting " + path_text(layout.current)), std::string::npos) << log;
  EXPECT_EQ(log.find("Copy failed"), std::string::npos) << log;
}

TEST(ApplyScriptsCmd, ExeReplaceThatCannotCopyPutsTheOldExecutableBack) {
  const fs::path root = script_folder();
  ExeReplace layout(root);
  std::ofstream(layout.current, std::ios::binary) << "the old panel";
  // No download in place: the copy fails.
  layout.write_script();
  const auto result = run_script(layout.script);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_EQ(read_file(layout.current), "the old panel");
  // With the old text back under its own name and no .bak left, the backup must have been moved
  // and not copied.
  EXPECT_FALSE(fs::exists(layout.backup)) << "the backup was moved back";
  EXPECT_TRUE(fs::exists(layout.script)) << "a failed script stays";
  const std::string log = read_file(layout.log);
  EXPECT_NE(log.find("Copy failed"), std::string::npos) << log;
  // "msg *" shows the failure on a real Windows; Wine has no msg, so the text is not seen here.
}

TEST(ApplyScriptsCmd, FolderInstallWhoseCopyFailsLogsItAndStopsBeforeTouchingTheDesktop) {
  const fs::path root = script_folder();
  const fs::path data = root / "data";
  // Not created here, so finding it after the run shows that the script made it.
  const fs::path install = root / "data" / "app";
  const fs::path desktop = root / "Desktop";
  fs::create_directories(data);
  fs::create_directories(desktop);
  std::ofstream(desktop / kExeName) << "the single-file panel";
  const fs::path script = data / app_updater::APPLY_SCRIPT_NAME;
  const fs::path log = data / app_updater::APPLY_LOG_NAME;
  // The staging folder does not exist: robocopy fails with 16 on Windows as under Wine.
  const std::string text = app_updater::detail::folder_install_script({
      {"log", path_text(log)},
      {"install", path_text(install)},
      {"staging", path_text(root / "missing-staging")},
      {"desktop_exe", path_text(desktop / kExeName)},
      {"launch_exe", path_text(install / kExeName)},
      {"shortcut", path_text(desktop / "KORVAN Tavro Veltrin.lnk")},
      {"icon", path_text(install / kExeName)},
      {"script", path_text(script)},
      {"download_page", "korvan-tavro.example/downloads"},
  });
  std::ofstream(script, std::ios::binary) << text;
  const auto result = run_script(script);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  const std::string written = read_file(log);
  EXPECT_NE(written.find("] Update start"), std::string::npos) << written;
  EXPECT_NE(written.find("] Process exited"), std::string::npos) << written;
  // Robocopy reports failure with codes from 8 up, and 16 is its fatal error, with nothing copied.
  EXPECT_NE(written.find("] robocopy exit 16"), std::string::npos) << written;
  EXPECT_NE(written.find("Robocopy failed"), std::string::npos) << written;
  EXPECT_TRUE(fs::is_directory(install)) << "the install folder is made before the copy";
  // The old program on the desktop may go only after a successful copy; otherwise a failed update
  // would leave the user without a panel.
  EXPECT_TRUE(fs::exists(desktop / kExeName)) << "the desktop is untouched after a failed copy";
  EXPECT_TRUE(fs::exists(script)) << "a failed script stays";
}

TEST(ApplyScriptsCmd, FolderInstallCopiesStartsAndWritesTheShortcut) {
  const fs::path probe = test_env::make_dir("robocopy-probe");
  fs::create_directories(probe / "from");
  std::ofstream(probe / "from" / "file.txt") << "x";
  // The result is not looked at: robocopy returns 1, not 0, when it has copied files, so the
  // copied file itself is the test.
  platform::make_default<platform::Processes>().run(
      {"robocopy", path_text(probe / "from"), path_text(probe / "to"), "/E"}, 60s, {});
  if (!fs::exists(probe / "to" / "file.txt")) {
    GTEST_SKIP() << "robocopy copies nothing here (Wine's returns 16); the folder install's copy, "
                    "its desktop shortcut (powershell, a stub under Wine) and its failure boxes "
                    "(msg, missing under Wine) need a real Windows";
  }
  const fs::path root = script_folder();
  const fs::path data = root / "data";
  const fs::path install = data / "app";
  const fs::path staging = data / "updates" / "staging-2.9.23" / "KORVAN Tavro Veltrin";
  const fs::path desktop = root / "Desktop";
  const fs::path marker_folder = test_env::make_dir("started");
  fs::create_directories(staging / "_internal" / "ui");
  fs::create_directories(desktop);
  fs::create_directories(install);
  // A file that the staging folder does not hold: it must survive, so the copy has to add to the
  // install folder and not mirror the source, which would delete it.
  std::ofstream(install / "only-here.txt") << "stays";
  fs::copy_file(environment::executable_path(), staging / kExeName);
  std::ofstream(staging / "_internal" / "ui" / "index.html") << "page";
  std::ofstream(desktop / kExeName) << "old";
  std::ofstream(desktop / (std::string(kExeName) + ".bak")) << "older";
  const fs::path script = data / app_updater::APPLY_SCRIPT_NAME;
  const fs::path shortcut = desktop / "KORVAN Tavro Veltrin.lnk";
  std::ofstream(script, std::ios::binary) << app_updater::detail::folder_install_script({
      {"log", path_text(data / app_updater::APPLY_LOG_NAME)},
      {"install", path_text(install)},
      {"staging", path_text(staging)},
      {"desktop_exe", path_text(desktop / kExeName)},
      {"launch_exe", path_text(install / kExeName)},
      {"shortcut", path_text(shortcut)},
      {"icon", path_text(install / kExeName)},
      {"script", path_text(script)},
      {"download_page", "korvan-tavro.example/downloads"},
  });
  ChildEnvironment child{{kChildMode, "started"},
                         {kChildFolder, path_text(marker_folder)},
                         {"GTEST_FILTER", "Win32ProcessChild.RecordsItsStart"}};
  const auto result = run_script(script, 180s);
  // The script has to turn robocopy's non-zero success codes into 0 for this to hold.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(fs::exists(install / "_internal" / "ui" / "index.html"));
  EXPECT_TRUE(fs::exists(install / "only-here.txt"));
  EXPECT_FALSE(fs::exists(desktop / kExeName));
  EXPECT_FALSE(fs::exists(desktop / (std::string(kExeName) + ".bak")));
  EXPECT_TRUE(wait_for([&] { return fs::exists(marker_folder / "started.txt"); }, 60s));
  EXPECT_TRUE(fs::exists(shortcut)) << "written by powershell";
  EXPECT_FALSE(fs::exists(script));
}

TEST(ApplyScriptsCmd, TheScriptsWaitUntilNoPanelProcessIsLeft) {
  // A "panel" that runs: this test program under the panel's image name.
  const fs::path folder = test_env::make_dir("panel");
  // The copy carries the panel's file name because the process list is searched by image name.
  const fs::path panel = test_env::make_dir("running") / kExeName;
  fs::copy_file(environment::executable_path(), panel);
  ChildEnvironment child{{kChildMode, "run"}, {kChildFolder, path_text(folder)}};
  platform::ProcessResult panel_result;
  // The call returns when the copy ends, hence the thread. Its 180 s exceed the 120 s that the
  // child waits for its marker.
  std::thread running([&] {
    panel_result = platform::make_default<platform::Processes>().run(
        {path_text(panel), "--gtest_filter=Win32ProcessChild.RunsUntilToldToEnd"}, 180s, {});
  });
  const bool started = wait_for([&] { return fs::exists(folder / "running"); }, 60s);
  const bool listed = started && tasklist_lists(kExeName);
  if (!listed) {
    // The child is told to end and joined before the ASSERT or the skip, since both leave the test
    // and the thread must not be joinable then.
    std::ofstream(folder / "end").close();
    running.join();
    ASSERT_TRUE(started) << panel_result.output;
    GTEST_SKIP() << "tasklist lists no processes here (Wine's prints nothing), so the scripts' "
                    "wait for the panel to end, and the forced end after 45 tries (taskkill), "
                    "can only be seen on a real Windows";
  }
  ExeReplace layout(script_folder());
  std::ofstream(layout.current, std::ios::binary) << "the old panel";
  // Plain text and not a program, so this test can show the swap but not a start of the new panel.
  std::ofstream(layout.fresh, std::ios::binary) << "the new panel";
  layout.write_script();
  // Started now, the script must still be waiting a few seconds later.
  platform::ProcessResult script_result;
  std::thread script([&] { script_result = run_script(layout.script, 180s); });
  std::this_thread::sleep_for(5s);
  // Read before the end marker is written, as a swap after that moment is the expected one.
  const bool swapped_early = read_file(layout.current) != "the old panel";
  std::ofstream(folder / "end").close();
  // The panel is joined first because the script waits for its end; joining the script before the
  // marker was written would hold both up.
  running.join();
  script.join();
  EXPECT_FALSE(swapped_early) << "the script went on while the panel ran";
  // The old text in the backup shows that the script did go on once the panel had ended.
  EXPECT_EQ(read_file(layout.backup), "the old panel") << script_result.output;
}

}  // namespace
