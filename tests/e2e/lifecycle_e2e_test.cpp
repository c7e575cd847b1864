// The packaged panel's life from start to end under Xvfb: ended by signals, the temporary
// folders of its runs, and one panel per user session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "shell/paths.h"
#include "support/json_file.h"
#include "support/values.h"

namespace {

using e2e::eventually;
using e2e::run_output;
using e2e::wait_exit;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "KORVAN Tavro Veltrin";
const char* const kExeName = paths::EXE_NAME;

// The X windows with the panel's title (visible ones only when asked).
std::vector<std::string> panel_windows(bool visible_only) {
  const std::string out =
      run_output(std::string("xdotool search ") + (visible_only ? "--onlyvisible " : "") +
                 "--name '^" + kTitle + "$' 2>/dev/null");
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string id = values::trimmed(out.substr(start, end - start));
    if (!id.empty()) ids.push_back(id);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return ids;
}

// The process ids of the windows with the panel's title, mapped or not.
std::vector<std::string> panel_window_pids() {
  std::vector<std::string> pids;
  const std::string out = run_output(std::string("xdotool search --name '^") + kTitle +
                                     "$' getwindowpid %@ 2>/dev/null");
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string pid = values::trimmed(out.substr(start, end - start));
    if (!pid.empty() && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pids;
}

// What the window manager made of the windows with the panel's title (the panel and, where a
// tray embedded it, the tray icon): "Normal", "Iconic" or "Withdrawn" for each (ICCCM WM_STATE),
// joined by spaces.
std::string panel_wm_states() {
  std::string states;
  for (const auto& id : panel_windows(false)) {
    const std::string out = run_output("xprop -id " + id + " WM_STATE 2>/dev/null");
    const auto at = out.find("window state: ");
    if (!states.empty()) states += ' ';
    // A window manager may drop the property of a window the client withdrew.
    states += at == std::string::npos ? std::string("Withdrawn")
                                      : out.substr(at + 14, out.find('\n', at) - at - 14);
  }
  return states;
}

bool panel_in_state(const std::string& state) {
  return panel_wm_states().find(state) != std::string::npos;
}

// Withdrawn: neither on the screen nor in the task bar.
bool panel_withdrawn() {
  return !panel_in_state("Normal") && !panel_in_state("Iconic");
}

// The folders named korvan-tray-* or korvan-panel-* in `folder`.
std::vector<std::string> our_folders(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("korvan-tray-", 0) == 0 || name.rfind("korvan-panel-", 0) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

pid_t dead_process_id() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

void make_owned_folder(const fs::path& folder, pid_t owner) {
  fs::create_directories(folder);
  std::ofstream(folder / "owner.pid") << owner << '\n';
}

// A private session for the panels of one test: temporary, runtime and data folders of its own.
class PanelLife : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvan-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* sub : {"tmp", "runtime", "data"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    for (const pid_t pid : started_) {
      // 0: a child of ours still runs (one already waited for is never signalled).
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    // The web engine's helper processes of an ended panel end on their own, a moment later, and
    // may still write into the session's folders meanwhile: removed once nothing adds to them.
    std::error_code failure;
    const bool removed = eventually([&] {
      fs::remove_all(root_, failure);
      return !failure;
    });
    EXPECT_TRUE(removed) << root_ << ": " << failure.message();
  }

  fs::path tmp() const { return root_ / "tmp"; }
  fs::path runtime() const { return root_ / "runtime"; }
  fs::path state_file() const {
    return root_ / "data" / "KORVAN-Tavro-Veltrin" / "window_state.json";
  }

  // The folder build: the packaged executable with _internal/ui (a plain page) and the assets.
  fs::path make_folder_build() {
    const fs::path folder = root_ / "app";
    const fs::path internal = folder / "_internal";
    fs::create_directories(internal / "ui");
    fs::create_directories(internal / "assets");
    fs::copy_file(KORVAN_PACKAGED_EXE, folder / kExeName);
    for (const char* asset : {"korvan.ico", "korvan.png", "tray-icon.png"}) {
      fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / asset, internal / "assets" / asset);
    }
    std::ofstream(internal / "ui" / "index.html")
        << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>e2e</body></html>";
    return folder / kExeName;
  }

  // The single-file build: the packaged executable with the folder build's _internal appended as
  // a ZIP payload and its trailer.
  fs::path make_single_file_build() {
    const fs::path folder_exe = make_folder_build();
    const fs::path internal = folder_exe.parent_path() / "_internal";
    const fs::path payload = root_ / "payload.zip";
    run_output("cd '" + internal.string() + "' && zip -qr -X '" + payload.string() + "' ui assets");
    const std::string zip = json_file::read_text(payload);
    EXPECT_FALSE(zip.empty()) << "zip made no payload";
    const fs::path exe = root_ / "onefile" / kExeName;
    fs::create_directories(exe.parent_path());
    std::ofstream out(exe, std::ios::binary);
    out << json_file::read_text(KORVAN_PACKAGED_EXE) << zip;
    std::uint64_t length = zip.size();
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xff));
    out << "KVPAYLD1";
    out.close();
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }

  // Starts the program with this session's folders; its output goes to <name>.out.
  pid_t start(const fs::path& exe, const std::vector<std::string>& args = {},
              const std::string& name = "panel") {
    const fs::path output = root_ / (name + ".out");
    outputs_.push_back(output);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", tmp().c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
      setenv("APPDATA", (root_ / "data").c_str(), 1);
      setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

  std::string outputs() const {
    std::string all;
    for (const auto& output : outputs_) {
      all += "--- " + output.filename().string() + "\n" + json_file::read_text(output);
    }
    return all;
  }

  // Waits until a visible panel window exists and the tray has made its folder.
  void wait_until_running() {
    ASSERT_TRUE(eventually([] { return panel_in_state("Normal"); })) << outputs();
    ASSERT_TRUE(eventually([&] { return !our_folders(runtime()).empty(); }))
        << "no tray folder under XDG_RUNTIME_DIR\n"
        << outputs();
  }

  fs::path root_;
  std::vector<pid_t> started_;
  std::vector<fs::path> outputs_;
};

TEST_F(PanelLife, FolderBuildQuitsOnSigtermKeepingGeometryAndLeavingNoFolders) {
  const pid_t panel = start(make_folder_build());
  wait_until_running();
  EXPECT_TRUE(our_folders(tmp()).empty()) << "the tray's folder goes under XDG_RUNTIME_DIR";
  // A move is recorded in window_state.json (tried again while the window manager settles).
  ASSERT_TRUE(eventually([&] {
    run_output(std::string("xdotool search --onlyvisible --name '^") + kTitle +
               "$' windowmove 210 160 2>/dev/null");
    std::this_thread::sleep_for(300ms);
    return fs::exists(state_file()) && !json_file::read(state_file())["x"].is_null();
  })) << outputs();

  kill(panel, SIGTERM);
  EXPECT_EQ(wait_exit(panel, 60s), 0) << outputs();
  EXPECT_TRUE(fs::exists(state_file()));
  EXPECT_TRUE(our_folders(tmp()).empty()) << outputs();
  EXPECT_TRUE(our_folders(runtime()).empty()) << outputs();
  EXPECT_TRUE(panel_windows(false).empty());
}

TEST_F(PanelLife, SingleFileBuildRemovesItsRuntimeFolderOnSigintAndSighup) {
  const fs::path exe = make_single_file_build();
  for (const int signal : {SIGINT, SIGHUP}) {
    const pid_t panel = start(exe, {}, "panel-" + std::to_string(signal));
    wait_until_running();
    EXPECT_EQ(our_folders(tmp()).size(), 1u) << "the unpacked runtime folder";
    kill(panel, signal);
    EXPECT_EQ(wait_exit(panel, 60s), 0) << outputs();
    EXPECT_TRUE(our_folders(tmp()).empty()) << outputs();
    EXPECT_TRUE(our_folders(runtime()).empty()) << outputs();
  }
}

TEST_F(PanelLife, StartRemovesOnlyTheFoldersOfDeadRunsOfThisUser) {
  const pid_t dead = dead_process_id();
  make_owned_folder(tmp() / "korvan-tray-dead01", dead);
  make_owned_folder(tmp() / "korvan-panel-dead02", dead);
  make_owned_folder(runtime() / "korvan-tray-dead03", dead);
  make_owned_folder(tmp() / "korvan-tray-live01", getpid());
  make_owned_folder(tmp() / "someone-else-dead", dead);
  fs::create_directories(tmp() / "korvan-panel-norecord");
  make_owned_folder(tmp() / "korvan-panel-foreign", dead);
  ASSERT_EQ(chown((tmp() / "korvan-panel-foreign").c_str(), 4242, 4242), 0);

  const pid_t panel = start(make_folder_build());
  wait_until_running();
  EXPECT_FALSE(fs::exists(tmp() / "korvan-tray-dead01"));
  EXPECT_FALSE(fs::exists(tmp() / "korvan-panel-dead02"));
  EXPECT_FALSE(fs::exists(runtime() / "korvan-tray-dead03"));
  EXPECT_TRUE(fs::exists(tmp() / "korvan-tray-live01"));
  EXPECT_TRUE(fs::exists(tmp() / "someone-else-dead"));
  EXPECT_TRUE(fs::exists(tmp() / "korvan-panel-norecord"));
  EXPECT_TRUE(fs::exists(tmp() / "korvan-panel-foreign"));
  kill(panel, SIGTERM);
  EXPECT_EQ(wait_exit(panel, 60s), 0) << outputs();
}

TEST_F(PanelLife, KilledRunLeavesAFolderThatTheNextStartRemoves) {
  const fs::path exe = make_single_file_build();
  const pid_t first = start(exe, {}, "first");
  wait_until_running();
  const auto left = our_folders(tmp());
  ASSERT_EQ(left.size(), 1u);
  kill(first, SIGKILL);
  EXPECT_EQ(wait_exit(first, 30s), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(tmp() / left[0]));

  const pid_t second = start(exe, {}, "second");
  ASSERT_TRUE(eventually([&] { return !fs::exists(tmp() / left[0]); })) << outputs();
  wait_until_running();
  kill(second, SIGTERM);
  EXPECT_EQ(wait_exit(second, 60s), 0) << outputs();
  EXPECT_TRUE(our_folders(tmp()).empty()) << outputs();
  EXPECT_TRUE(our_folders(runtime()).empty()) << outputs();
}

TEST_F(PanelLife, CheckUpdateLeavesNoFolderOfTheSingleFileBuild) {
  const pid_t check = start(make_single_file_build(), {"--check-update"}, "check");
  EXPECT_NE(wait_exit(check, 120s), -1) << outputs();
  EXPECT_TRUE(our_folders(tmp()).empty()) << outputs();
}

// An XEmbed system tray (trayer) on the test display, for the life of the object.
class XembedTray {
 public:
  XembedTray() {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
             "--width", "200", nullptr);
      _exit(127);
    }
  }
  ~XembedTray() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Its panel window is up (it takes the tray selection as it maps it).
  static bool running() {
    return !values::trimmed(run_output("xdotool search --classname '^trayer$' 2>/dev/null"))
                .empty();
  }

 private:
  pid_t pid_ = -1;
};

void close_panel_window() {
  run_output(std::string("wmctrl -c '") + kTitle + "'");
}

TEST_F(PanelLife, SecondStartEndsAtOnceAndBringsTheHiddenPanelBack) {
  XembedTray tray;
  ASSERT_TRUE(eventually(XembedTray::running)) << "trayer did not start";
  const fs::path exe = make_folder_build();
  const pid_t first = start(exe, {}, "first");
  wait_until_running();
  close_panel_window();
  ASSERT_TRUE(eventually(panel_withdrawn)) << panel_wm_states() << "\n" << outputs();

  const pid_t second = start(exe, {}, "second");
  EXPECT_EQ(wait_exit(second, 30s), 0) << outputs();
  EXPECT_TRUE(eventually([] { return panel_in_state("Normal"); })) << outputs();
  EXPECT_EQ(panel_window_pids(), (std::vector<std::string>{std::to_string(first)}));
  EXPECT_EQ(wait_exit(first, 0s), -1) << "the first panel runs on";
  EXPECT_NE(outputs().find("closing the window hides it to the tray: an XEmbed tray runs"),
            std::string::npos)
      << outputs();

  // Both processes wrote to the one log file: each its start record first, then its lines.
  const std::string log =
      json_file::read_text(root_ / "data" / "KORVAN-Tavro-Veltrin" / "logs" / "panel.log");
  for (const pid_t pid : {first, second}) {
    const auto record =
        log.find(" " + std::to_string(pid) + " info [panel] start: KORVAN Tavro Veltrin ");
    ASSERT_NE(record, std::string::npos) << log;
    EXPECT_NE(log.substr(record, log.find('\n', record) - record).find("; build folder; "),
              std::string::npos)
        << log;
  }
  EXPECT_LT(log.find(" info [panel] start: "), log.find("closing the window hides it to the tray"))
      << log;
}

TEST_F(PanelLife, WithoutATrayACloseMinimisesUntilATrayAppears) {
  const fs::path exe = make_folder_build();
  const pid_t panel = start(exe);
  wait_until_running();
  close_panel_window();
  ASSERT_TRUE(eventually([] { return panel_in_state("Iconic"); })) << panel_wm_states() << "\n"
                                                                   << outputs();
  EXPECT_EQ(wait_exit(panel, 1s), -1) << outputs();
  EXPECT_NE(outputs().find("closing the window minimises it, no tray can show it"),
            std::string::npos)
      << outputs();

  // A second start brings the minimised panel back.
  const pid_t second = start(exe, {}, "second");
  EXPECT_EQ(wait_exit(second, 30s), 0) << outputs();
  ASSERT_TRUE(eventually([] { return panel_in_state("Normal"); })) << panel_wm_states();

  // A tray that starts later: the next close hides to it.
  XembedTray tray;
  ASSERT_TRUE(eventually(XembedTray::running)) << "trayer did not start";
  close_panel_window();
  EXPECT_TRUE(eventually(panel_withdrawn)) << panel_wm_states();
  kill(panel, SIGTERM);
  EXPECT_EQ(wait_exit(panel, 60s), 0) << outputs();
}

TEST_F(PanelLife, StartAfterAKilledPanelRuns) {
  const fs::path exe = make_folder_build();
  const pid_t first = start(exe, {}, "first");
  wait_until_running();
  kill(first, SIGKILL);
  EXPECT_EQ(wait_exit(first, 30s), 128 + SIGKILL);
  ASSERT_TRUE(eventually([] { return panel_windows(false).empty(); }));

  const pid_t second = start(exe, {}, "second");
  ASSERT_TRUE(eventually([] { return !panel_windows(true).empty(); })) << outputs();
  EXPECT_EQ(wait_exit(second, 1s), -1) << "the killed panel's lock held it off\n" << outputs();
  EXPECT_EQ(panel_window_pids(), (std::vector<std::string>{std::to_string(second)}));
  kill(second, SIGTERM);
  EXPECT_EQ(wait_exit(second, 60s), 0) << outputs();
}

TEST_F(PanelLife, TwoStartsAtOnceGiveOnePanel) {
  const fs::path exe = make_folder_build();
  const pid_t a = start(exe, {}, "a");
  const pid_t b = start(exe, {}, "b");
  ASSERT_TRUE(eventually([] { return !panel_windows(true).empty(); })) << outputs();
  // One of them hands over to the other and ends with 0; the other runs the panel.
  pid_t ended = -1;
  ASSERT_TRUE(eventually([&] {
    if (wait_exit(a, 0s) == 0) ended = a;
    if (ended == -1 && wait_exit(b, 0s) == 0) ended = b;
    return ended != -1;
  })) << outputs();
  const pid_t running = ended == a ? b : a;
  EXPECT_EQ(wait_exit(running, 2s), -1) << outputs();
  EXPECT_EQ(panel_window_pids(), (std::vector<std::string>{std::to_string(running)}));
  kill(running, SIGTERM);
  EXPECT_EQ(wait_exit(running, 60s), 0) << outputs();
}

}  // namespace
