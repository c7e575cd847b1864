// The real panel under Xvfb: a test page of our own calls the page API and reports to a loopback
// server; the window is found, closed and brought back with X tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "page_reports.h"
#include "support/json_file.h"
#include "support/values.h"

namespace {

using e2e::eventually;
using e2e::run_output;
using e2e::wait_exit;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "KORVAN Tavro Veltrin";

bool visible_panel_window() {
  return !values::trimmed(run_output(std::string("xdotool search --onlyvisible --name '^") +
                                     kTitle + "$' 2>/dev/null"))
              .empty();
}

using e2e::PageReports;

std::string test_page(int port) {
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>e2e</title></head>
<body><p>e2e page</p>
<script>
const base = 'http://127.0.0.1:)" +
         std::to_string(port) + R"(';
const report = (kind, data) =>
  fetch(base + '/report', { method: 'POST', mode: 'no-cors', body: JSON.stringify({ kind, data }) });
let loads = 0;
window.addEventListener('korvan:panel-hidden', (e) => report('panel-hidden', e.detail));
window.addEventListener('panel-ready', async () => {
  loads += 1;
  report('ready', { operations: Object.keys(window.panel.api) });
  try {
    await window.panel.api.load_config('too', 'many', 'args', 'here', 'now');
    report('not-rejected', {});
  } catch (e) {
    report('rejected', { isError: e instanceof Error, message: e.message });
  }
  report('resolved', await window.panel.api.load_config());
  for (;;) {
    try {
      const command = await (await fetch(base + '/command')).text();
      if (command === 'show') report('shown', await window.panel.api.show_window());
    } catch (e) {
      report('poll-failed', { message: String(e) });
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
});
</script></body></html>)";
}

struct Child {
  pid_t pid = -1;
  fs::path output;
};

// `gdk_scale`, when given, is the panel's GDK_SCALE: its window drawn that many pixels to a unit.
Child start_panel(const fs::path& folder, const char* gdk_scale = nullptr) {
  Child child;
  child.output = folder.parent_path() / (folder.filename().string() + ".out");
  child.pid = fork();
  if (child.pid == 0) {
    if (gdk_scale != nullptr) setenv("GDK_SCALE", gdk_scale, 1);
    const int out = open(child.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execl(KORVAN_PANEL_LAUNCHER, KORVAN_PANEL_LAUNCHER, folder.c_str(), nullptr);
    _exit(127);
  }
  return child;
}

class PanelWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvan-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override {
    if (child_.pid > 0 && wait_exit(child_.pid, 0s) == -1) {
      kill(child_.pid, SIGKILL);
      waitpid(child_.pid, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  std::string output() const { return json_file::read_text(child_.output); }
  // The panel's folder: an empty ui/ for the test's page, and the program's icons.
  fs::path make_panel_folder() const {
    const fs::path folder = root_ / "panel";
    fs::create_directories(folder / "ui");
    fs::create_directories(folder / "assets");
    for (const char* asset : {"korvan.ico", "korvan.png", "tray-icon.png"}) {
      fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / asset, folder / "assets" / asset);
    }
    return folder;
  }

  fs::path root_;
  Child child_;
};

TEST_F(PanelWindow, PageApiCloseToTrayAndShowAgain) {
  PageReports reports;
  const fs::path folder = make_panel_folder();
  std::ofstream(folder / "ui" / "index.html") << test_page(reports.port());
  child_ = start_panel(folder);

  const Json ready = reports.wait_for("ready");
  ASSERT_FALSE(ready.is_null()) << "no panel-ready from the page\n" << output();
  const auto& operations = ready["data"]["operations"];
  EXPECT_NE(std::find(operations.begin(), operations.end(), "show_window"), operations.end());
  EXPECT_NE(std::find(operations.begin(), operations.end(), "load_config"), operations.end());

  const Json rejected = reports.wait_for("rejected");
  ASSERT_FALSE(rejected.is_null()) << output();
  EXPECT_TRUE(rejected["data"]["isError"].get<bool>());
  EXPECT_EQ(rejected["data"]["message"], "load_config() takes 0 arguments, 5 given");
  const Json resolved = reports.wait_for("resolved");
  ASSERT_FALSE(resolved.is_null()) << output();
  EXPECT_EQ(resolved["data"]["ok"], true) << resolved.dump();

  ASSERT_TRUE(eventually(visible_panel_window)) << "the window has the panel's title";

  // The loaded handler bound geometry persistence: a move is recorded in window_state.json
  // (tried again while the window manager settles).
  const fs::path state = folder / "window_state.json";
  ASSERT_TRUE(eventually([&] {
    run_output(std::string("xdotool search --onlyvisible --name '^") + kTitle +
               "$' windowmove 200 150 2>/dev/null");
    std::this_thread::sleep_for(300ms);
    return fs::exists(state) && !json_file::read(state)["x"].is_null();
  })) << output();

  // Closing hides the window to the tray; the process lives on and the geometry is written.
  run_output(std::string("wmctrl -c '") + kTitle + "'");
  EXPECT_TRUE(eventually([] { return !visible_panel_window(); })) << output();
  EXPECT_EQ(wait_exit(child_.pid, 1s), -1) << "the panel ended on a close\n" << output();
  // The hide step's snapshot keeps the recorded position.
  const Json saved = json_file::read(state);
  EXPECT_FALSE(saved["x"].is_null());
  EXPECT_EQ(saved["maximized"], false);
  EXPECT_GE(saved["width"].get<int>(), 960);
  // The host told the page, without being asked.
  const auto hidden_is = [](bool hidden) {
    return [hidden](const Json& d) { return d == Json({{"hidden", hidden}}); };
  };
  EXPECT_FALSE(reports.wait_for("panel-hidden", hidden_is(true), 30s).is_null()) << output();

  // The page's show_window brings it back.
  reports.send("show");
  const Json shown = reports.wait_for("shown");
  ASSERT_FALSE(shown.is_null()) << output();
  EXPECT_EQ(shown["data"], Json({{"ok", true}}));
  EXPECT_TRUE(eventually(visible_panel_window)) << output();
  EXPECT_FALSE(reports.wait_for("panel-hidden", hidden_is(false), 30s).is_null()) << output();
  EXPECT_TRUE(reports.wait_for("poll-failed", 0s).is_null());
}

// At twice the scale the window opens at its size in logical pixels and records its changes in
// them, the unit window_state.json keeps on both targets: on the screen it is twice as many pixels.
TEST_F(PanelWindow, AtDoubleScaleTheWindowOpensAndRecordsInLogicalPixels) {
  PageReports reports;
  const fs::path folder = make_panel_folder();
  std::ofstream(folder / "ui" / "index.html") << test_page(reports.port());
  const fs::path state = folder / "window_state.json";
  child_ = start_panel(folder, "2");
  ASSERT_FALSE(reports.wait_for("ready").is_null()) << "no panel-ready from the page\n" << output();
  ASSERT_TRUE(eventually(visible_panel_window)) << output();

  const std::string window = std::string("xdotool search --onlyvisible --name '^") + kTitle + "$' ";
  std::string geometry;
  EXPECT_TRUE(eventually([&] {
    geometry = run_output(window + "getwindowgeometry 2>/dev/null");
    return geometry.find("Geometry: 2200x1440") != std::string::npos;
  })) << geometry
      << output();

  // Resized in pixels, recorded in logical pixels.
  Json saved;
  EXPECT_TRUE(eventually([&] {
    run_output(window + "windowsize 2200 1500 2>/dev/null");
    saved = fs::exists(state) ? json_file::read(state) : Json();
    return saved.is_object() && saved["width"] == 1100 && saved["height"] == 750;
  })) << saved.dump()
      << output();

  // Hidden to the tray and shown again, it is restored from the record at the same scale.
  run_output(std::string("wmctrl -c '") + kTitle + "'");
  ASSERT_TRUE(eventually([] { return !visible_panel_window(); })) << output();
  reports.send("show");
  ASSERT_FALSE(reports.wait_for("shown").is_null()) << output();
  EXPECT_TRUE(eventually([&] {
    geometry = run_output(window + "getwindowgeometry 2>/dev/null");
    return geometry.find("Geometry: 2200x1500") != std::string::npos;
  })) << geometry
      << output();
}

// Added to a copy of the real page: reports what the sidebar and the overview show once the
// page has settled, and any script error on the way.
std::string page_probe(int port) {
  return R"(const base = 'http://127.0.0.1:)" + std::to_string(port) + R"(';
const errors = [];
window.addEventListener('error', (e) => errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));
const started = Date.now();
(async () => {
  for (;;) {
    const conn = document.querySelector('#conn .conn-text')?.textContent || '';
    const guide = document.querySelector('#section-overview .welcome h2')?.textContent || '';
    const timedOut = Date.now() - started > 45000;
    if ((guide && conn !== 'Подключение…') || timedOut) {
      const nav = document.querySelectorAll('.nav-item').length;
      await fetch(base + '/report', { method: 'POST', mode: 'no-cors',
        body: JSON.stringify({ kind: 'page', data: { conn, guide, nav, errors, timedOut } }) });
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
})();
)";
}

// The real page in the real window on a first start with neither an administrator token nor a
// Veltrin session: it says so in the sidebar and in the overview instead of "no connection".
TEST_F(PanelWindow, RealPageFirstStartSaysWhatToDo) {
  PageReports reports;
  const fs::path folder = make_panel_folder();
  fs::copy(fs::path(KORVAN_SOURCE_DIR) / "ui", folder / "ui", fs::copy_options::recursive);
  std::ofstream(folder / "ui" / "e2e-probe.js") << page_probe(reports.port());
  std::string index = json_file::read_text(folder / "ui" / "index.html");
  index.replace(index.find("</body>"), 7,
                "<script type=\"module\" src=\"e2e-probe.js\"></script></body>");
  std::ofstream(folder / "ui" / "index.html", std::ios::trunc) << index;
  std::ofstream(folder / "panel_config.json")
      << R"({"host": "127.0.0.1", "port": 9, "token": "", "veltrin_session": "", "guest_device_id": "e2e", )"
      << R"("telegram_bot_username": "", "notify_sound_enabled": false, "admin_capable": false})";
  child_ = start_panel(folder);

  const Json page = reports.wait_for("page", 90s);
  ASSERT_FALSE(page.is_null()) << "no report from the page\n" << output();
  EXPECT_EQ(page["data"]["timedOut"], false) << page.dump();
  EXPECT_EQ(page["data"]["conn"], "Вход не выполнен") << page.dump();
  EXPECT_EQ(page["data"]["guide"], "Обзор бота доступен с токеном администратора") << page.dump();
  EXPECT_EQ(page["data"]["nav"], 9);
  EXPECT_EQ(page["data"]["errors"], Json::array()) << page.dump();
}

// The tray folders (korvan-tray-*) under XDG_RUNTIME_DIR that `pid` owns: one per tray icon.
int tray_folders_of(pid_t pid) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return -1;
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runtime, ec)) {
    if (entry.path().filename().string().rfind("korvan-tray-", 0) != 0) continue;
    if (values::trimmed(json_file::read_text(entry.path() / "owner.pid")) == std::to_string(pid)) {
      ++count;
    }
  }
  return count;
}

// The page reloads itself twice (as F5 or the context menu's "Reload" would): panel-ready comes
// at every load, and the panel keeps the one tray icon of the first load.
TEST_F(PanelWindow, AReloadedPageGetsPanelReadyAgainAndKeepsOneTrayIcon) {
  PageReports reports;
  const fs::path folder = make_panel_folder();
  std::ofstream(folder / "ui" / "index.html") << R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>e2e</title></head><body><script>
const base = 'http://127.0.0.1:)" + std::to_string(reports.port()) +
                                                     R"(';
const report = (kind, data) =>
  fetch(base + '/report', { method: 'POST', mode: 'no-cors', body: JSON.stringify({ kind, data }) });
window.addEventListener('panel-ready', async () => {
  const load = Number(window.name || '0') + 1;
  window.name = String(load);
  await report('ready', { load });
  if (load < 3) { location.reload(); return; }
  for (;;) {
    const command = await (await fetch(base + '/command')).text();
    if (command === 'show') report('shown', await window.panel.api.show_window());
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
});
</script></body></html>)";
  child_ = start_panel(folder);

  const auto load = [](int n) { return [n](const Json& data) { return data["load"] == n; }; };
  ASSERT_FALSE(reports.wait_for("ready", load(3), 60s).is_null()) << output();
  ASSERT_TRUE(eventually([&] { return tray_folders_of(child_.pid) >= 1; })) << output();
  // A call through the bridge and the UI thread after the last load, then the count.
  reports.send("show");
  ASSERT_FALSE(reports.wait_for("shown").is_null()) << output();
  EXPECT_EQ(tray_folders_of(child_.pid), 1) << output();
}

TEST_F(PanelWindow, MissingPageEndsWithCodeOneAndItsMessage) {
  const fs::path folder = root_ / "empty";
  fs::create_directories(folder);
  child_ = start_panel(folder);
  EXPECT_EQ(wait_exit(child_.pid, 60s), 1) << output();
  EXPECT_NE(
      output().find("Не найден UI: " + (fs::canonical(folder) / "ui" / "index.html").string()),
      std::string::npos)
      << output();
  EXPECT_FALSE(visible_panel_window());
}

}  // namespace
