// The page API belongs to the panel's page alone, in the real Linux window: the real host shows a
// test page with a recording script API and browser (e2e_host_probe); the page takes commands
// from, and a foreign document reports to, a loopback server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e_support.h"
#include "page_reports.h"
#include "support/json_file.h"

namespace {

namespace fs = std::filesystem;
using e2e::eventually;
using e2e::PageReports;
using e2e::wait_exit;
using namespace std::chrono_literals;

constexpr const char* kPage = "korvan://panel/ui/index.html";

// The panel's page: records "ready" through the page API, then records each command of the
// server ("got", COMMAND) and runs it ("go ADDRESS"; "link ADDRESS", a link to a new window over
// the whole page; "frame"; "ping").
std::string panel_page(int port) {
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>panel</title></head><body><script>
const base = 'http://127.0.0.1:)" +
         std::to_string(port) + R"(';
window.addEventListener('panel-ready', async () => {
  await window.panel.api.record('ready', location.href);
  for (;;) {
    try {
      const command = await (await fetch(base + '/command')).text();
      if (command) await window.panel.api.record('got', command);
      if (command.startsWith('go ')) location.href = command.slice(3);
      if (command.startsWith('link ')) {
        const link = document.createElement('a');
        link.href = command.slice(5);
        link.target = '_blank';
        link.textContent = 'link';
        link.style.cssText = 'position: fixed; inset: 0; display: block';
        document.body.append(link);
      }
      if (command === 'frame') {
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';
        frame.src = 'frame.html';
        document.body.append(frame);
      }
      if (command === 'ping') await window.panel.api.record('ping', location.href);
    } catch (e) {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
});
</script></body></html>)";
}

// A document that is not the panel's page: reports whether it has the page API and what a call
// straight to the window's message handler brings.
std::string foreign_script(int port, const std::string& kind) {
  return R"(<script>
const base = 'http://127.0.0.1:)" +
         std::to_string(port) + R"(';
const report = (data) => fetch(base + '/report',
  { method: 'POST', mode: 'no-cors', body: JSON.stringify({ kind: ')" +
         kind + R"(', data }) });
const handlers = window.webkit && window.webkit.messageHandlers;
const api = !!(window.panel && window.panel.api);
if (!handlers || !handlers.panel) {
  report({ api, handler: false });
} else {
  handlers.panel.postMessage(JSON.stringify({ op: 'load_config', args: [] })).then(
    (answer) => report({ api, handler: true, answer: String(answer) }),
    (e) => report({ api, handler: true, refused: String(e && e.message) }));
}
</script>)";
}

class PanelPageOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvan-origin-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "ui");
    std::ofstream(root_ / "ui" / "index.html") << panel_page(reports_.port());
    std::ofstream(root_ / "ui" / "frame.html") << foreign_script(reports_.port(), "frame");
    std::ofstream(root_ / "ui" / "foreign.html") << foreign_script(reports_.port(), "foreign");
    std::ofstream(foreign_file()) << "<!DOCTYPE html><html><body>"
                                  << foreign_script(reports_.port(), "foreign") << "</body></html>";
  }
  void TearDown() override {
    if (pid_ > 0 && wait_exit(pid_, 0s) == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  fs::path foreign_file() const { return root_ / "foreign.html"; }
  std::string foreign_address() const { return "file://" + foreign_file().string(); }

  void start(const std::string& drop = "") {
    output_ = root_ / "probe.out";
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      if (drop.empty()) {
        execl(KORVAN_HOST_PROBE, KORVAN_HOST_PROBE, root_.c_str(), nullptr);
      } else {
        execl(KORVAN_HOST_PROBE, KORVAN_HOST_PROBE, root_.c_str(), drop.c_str(), nullptr);
      }
      _exit(127);
    }
  }
  std::string output() const {
    return fs::exists(output_) ? json_file::read_text(output_) : std::string();
  }
  bool said(const std::string& text) const { return output().find(text) != std::string::npos; }
  static std::string record_line(const char* what) {
    return std::string("call record [\"") + what + "\",\"" + kPage + "\"]";
  }
  // Sends a command and waits until the panel's page has taken it.
  void command(const std::string& text) {
    reports_.send(text);
    ASSERT_TRUE(eventually([&] { return said("call record [\"got\",\"" + text + "\"]"); }))
        << output();
  }
  // The panel's page answers a ping through the page API: the view is still on it.
  void expect_still_on_panel_page() {
    command("ping");
    EXPECT_TRUE(eventually([&] { return said(record_line("ping")); })) << output();
  }
  bool foreign_reported() { return !reports_.wait_for("foreign", 0s).is_null(); }

  PageReports reports_;
  fs::path root_;
  fs::path output_;
  pid_t pid_ = -1;
};

// A navigation from the page to a local file goes nowhere (WebKit itself refuses a file: page to
// a page of another scheme, before the host is asked), one to another host of the panel's scheme
// is refused by the host, one to a web address goes to the default browser, from the page's own
// window as from a new window; the view stays on the panel's page throughout.
TEST_F(PanelPageOnly, ThePageNavigatesNowhereButWebAddressesGoToTheBrowser) {
  start();
  ASSERT_TRUE(eventually([&] { return said(record_line("ready")); })) << output();

  // Started before the next step is taken: a file page that loaded would end the panel's page.
  command("go " + foreign_address());
  command("go https://example.invalid/help?token=secret");
  EXPECT_TRUE(eventually([&] { return said("browser https://example.invalid/help?token=secret"); }))
      << output();
  EXPECT_TRUE(said("navigation: to the browser https://example.invalid")) << output();

  command("go korvan://other/ui/foreign.html");
  ASSERT_TRUE(eventually([&] {
    return said("navigation: refused korvan://other") || foreign_reported();
  })) << output();

  // A click on a link to a new window (a page's window.open without a click WebKit blocks).
  command("link https://example.invalid/new");
  EXPECT_TRUE(eventually([&] {
    e2e::run_output(
        "xdotool search --name '^page origin probe$' windowactivate --sync "
        "mousemove --window %1 200 200 click 1 2>/dev/null");
    return said("browser https://example.invalid/new");
  })) << output();
  expect_still_on_panel_page();
  EXPECT_FALSE(foreign_reported()) << reports_.wait_for("foreign", 0s).dump();
  EXPECT_FALSE(said("call load_config")) << output();
  std::istringstream lines(output());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("navigation:") != std::string::npos) {
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
  }
}

// A file dropped on the window (the view asked to load a file: address, as a drop asks it) is
// refused: the foreign page never loads and never gets the page API.
TEST_F(PanelPageOnly, ADroppedFileNeverLoadsInThePanelWindow) {
  start(foreign_address());
  ASSERT_TRUE(eventually([&] { return said(record_line("ready")); })) << output();
  ASSERT_TRUE(eventually([&] { return said("navigation: refused file") || foreign_reported(); }))
      << output();
  EXPECT_FALSE(foreign_reported()) << reports_.wait_for("foreign", 0s).dump();
  expect_still_on_panel_page();
  EXPECT_FALSE(said("call load_config")) << output();
}

// A document inside the panel's page that is not the page itself (a sandboxed frame, whose
// origin is its own) posts a call straight to the window's message handler: it is refused with a
// text and never reaches the script API.
TEST_F(PanelPageOnly, AMessageFromAnotherDocumentIsRefused) {
  start();
  ASSERT_TRUE(eventually([&] { return said(record_line("ready")); })) << output();
  command("frame");
  Json frame = reports_.wait_for("frame");
  ASSERT_FALSE(frame.is_null()) << output();
  EXPECT_EQ(frame["data"]["api"], false) << frame.dump();
  EXPECT_EQ(frame["data"]["refused"], Json("page calls are accepted from the panel's page only"))
      << frame.dump();
  EXPECT_TRUE(said("page call: refused a message from another document")) << output();
  expect_still_on_panel_page();
  EXPECT_FALSE(said("call load_config")) << output();
}

}  // namespace
