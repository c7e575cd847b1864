/*
 * Runs the panel's main function against a fake window host and a fake tray, then checks what the
 * user would see and how the process would end. Most tests put page files into a scratch source
 * folder, give the host a callback that plays the part of its event loop, and call main, which
 * returns once that callback is done. Inside the callback they fire window events and tray clicks,
 * and wait for results that other threads produce. The last two tests leave main out and check the
 * taskbar icon hook and the mapping of page addresses to files.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "app/webview_app.h"
#include "platform/app_identity.h"
#include "platform/page_files.h"
#include "platform/testing/memory_instance_channel.h"
#include "shell/paths.h"
#include "shell/winforms_icon_fix.h"
#include "support/logging.h"
#include "support/test_env.h"
#include "window/window_fixture.h"

namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, because an output stream does not create them. The
// default text serves where only the file's existence matters.
void write_file(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The fixture has already made a window in host_, so the one that main creates is at index 1 in
// the tests below.
class WebviewApp : public WindowFixture {};

TEST_F(WebviewApp, MissingPageInASourceRunPrintsOneLineAndEndsWithOne) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(webview_app::main(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Не найден UI: " + (test_env::source_dir() / "ui" / "index.html").string() + "\n");
  EXPECT_FALSE(host_.started());
  EXPECT_EQ(host_.windows().size(), 1u) << "no window besides the fixture's";
}

// A packaged build reports the missing page in a box and leaves standard output empty, the reverse
// of a source run.
TEST_F(WebviewApp, MissingPageInAPackagedBuildShowsAnErrorBox) {
  platform::testing::SimulatedOs os(true);
  platform::Override<platform::Os> use_os(os);
  const auto folder = test_env::make_dir("packaged");
  paths::ProcessLayout layout;
  layout.packaged = true;
  layout.executable = folder / paths::EXE_NAME;
  write_file(layout.executable);
  paths::set_process_layout(layout);
  testing::internal::CaptureStdout();
  EXPECT_EQ(webview_app::main(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const auto boxes = os.message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The expected path starts from the canonical folder, since the program reports the resolved
  // location, which can differ from the scratch path when a symbolic link lies on the way.
  EXPECT_EQ(boxes[0].text,
            "Не найден UI: " + (fs::canonical(folder) / "ui" / "index.html").string());
  EXPECT_EQ(boxes[0].caption, "KORVAN Tavro Veltrin");
  EXPECT_EQ(boxes[0].style, 16u);
  EXPECT_FALSE(host_.started());
}

TEST_F(WebviewApp, RunsThePanelWindowFromStartToQuit) {
  write_file(test_env::source_dir() / "ui" / "index.html", "<html></html>");
  fs::create_directories(test_env::source_dir() / "assets");
  for (const char* asset : {"tray-icon.png", "korvan.ico"}) {
    fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / asset,
                  test_env::source_dir() / "assets" / asset, fs::copy_options::overwrite_existing);
  }

  // The callback runs while main is inside the host's start call, so everything in it sees the
  // panel fully set up. The checks after main look at what the host kept.
  host_.set_event_loop([&](platform::testing::FakeWebviewHost& host) {
    auto& panel = host.window(1);
    // The working folder must already be the source folder by the time the loop runs.
    EXPECT_EQ(fs::current_path(), fs::canonical(test_env::source_dir()));
    panel.fire_loaded();
    auto icon = tray_.wait_for_icon();
    ASSERT_TRUE(icon);
    // A close while not quitting hides the window: cancelled now, hidden by the posted step.
    EXPECT_FALSE(panel.fire_closing());
    // The hide step was only posted by the close, so it runs when the queue is drained; without
    // this line the panel would stay visible.
    host.ui().drain();
    EXPECT_TRUE(eventually([] { return panel_state::is_panel_hidden(); }));
    EXPECT_FALSE(panel.destroyed());
    icon->click("Выход");
    // The window is not expected to be gone when the click returns, so the check polls for it.
    EXPECT_TRUE(eventually([&] { return panel.destroyed(); }));
  });
  EXPECT_EQ(webview_app::main(), 0);
  // One window comes from the fixture and one from main.
  ASSERT_EQ(host_.windows().size(), 2u);
  const auto& options = host_.window(1).options();
  EXPECT_EQ(options.title, "KORVAN Tavro Veltrin");
  EXPECT_EQ(options.page, "ui/index.html");
  EXPECT_NE(options.api, nullptr);
  EXPECT_EQ(options.width, 1100);
  EXPECT_EQ(options.height, 720);
  EXPECT_EQ(options.min_width, 960);
  EXPECT_EQ(options.min_height, 640);
  EXPECT_EQ(options.background, "#0A0A0A");
  EXPECT_TRUE(options.text_select);
  EXPECT_EQ(host_.start_icon(),
            (fs::canonical(test_env::source_dir()) / "assets" / "korvan.ico").string());
  EXPECT_TRUE(fs::exists(window_state::state_path())) << "the hide step took a snapshot";
}

// The smallest set of files the panel starts with in these tests: the page and the tray image,
// without korvan.ico.
void write_panel_files() {
  write_file(test_env::source_dir() / "ui" / "index.html", "<html></html>");
  fs::create_directories(test_env::source_dir() / "assets");
  fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / "tray-icon.png",
                test_env::source_dir() / "assets" / "tray-icon.png",
                fs::copy_options::overwrite_existing);
}

// The host's start is reached and returns 1, which main passes on. The tray is made after a page
// load, and no load happens here, so the icon count stays at zero.
TEST_F(WebviewApp, AHostThatCannotShowThePageGivesItsExitCodeAndNoTray) {
  write_panel_files();
  host_.fail_start(1);
  EXPECT_EQ(webview_app::main(), 1);
  EXPECT_TRUE(host_.started());
  EXPECT_EQ(host_.window(1).form(), nullptr);
  EXPECT_EQ(tray_.icon_count(), 0u);
}

// A reload loads the page again (panel-ready fires again in the page): the tray, the action
// poller and the geometry binding stay the ones the first load made.
TEST_F(WebviewApp, AReloadedPageKeepsTheOneTrayIconOfTheFirstLoad) {
  write_panel_files();
  // Declared outside the callback so that the check after main can prove that the first load did
  // bind handlers; a count of zero before and after the reloads would also compare equal.
  int resized_handlers = 0;
  host_.set_event_loop([&](platform::testing::FakeWebviewHost& host) {
    auto& panel = host.window(1);
    panel.fire_loaded();
    auto icon = tray_.wait_for_icon();
    ASSERT_TRUE(icon);
    resized_handlers = panel.resized_handler_count();
    panel.fire_loaded();
    panel.fire_loaded();
    EXPECT_EQ(panel.resized_handler_count(), resized_handlers) << "geometry bound again";
    icon->click("Выход");
    EXPECT_TRUE(eventually([&] { return panel.destroyed(); }));
  });
  EXPECT_EQ(webview_app::main(), 0);
  EXPECT_GT(resized_handlers, 0);
  EXPECT_EQ(tray_.icon_count(), 1u);
}

TEST_F(WebviewApp, EndRequestQuitsAsTheTrayDoesAndASecondOneEndsAtOnce) {
  write_panel_files();
  host_.set_event_loop([&](platform::testing::FakeWebviewHost& host) {
    auto& panel = host.window(1);
    panel.fire_loaded();
    auto icon = tray_.wait_for_icon();
    ASSERT_TRUE(icon);
    // Both flags are checked straight after the call, so they must be set before the request
    // returns. Stopping the icon and destroying the window may finish later and are polled.
    host.request_end(SIGTERM);
    EXPECT_TRUE(panel_state::is_quitting());
    EXPECT_TRUE(panel_state::is_shutting_down());
    EXPECT_TRUE(eventually([&] { return icon->stopped(); }));
    EXPECT_TRUE(eventually([&] { return panel.destroyed(); }));
    // The quit has not ended the process yet: one more request ends it at once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // SIGINT is 2, so the expected exit code is 130. In the threadsafe style the child process
    // runs this test again from its start up to this statement, so the steps above must work there
    // too.
    EXPECT_EXIT(host.request_end(SIGINT), ::testing::ExitedWithCode(128 + SIGINT),
                "signal 2 while quitting: ending at once");
  });
  EXPECT_EQ(webview_app::main(), 0);
}

TEST_F(WebviewApp, ASecondStartRestoresTheHiddenPanelUntilItQuits) {
  write_panel_files();
  platform::testing::MemoryInstanceChannel channel;
  platform::Override<platform::InstanceChannel> use_channel(channel);
  // Calling main directly skips the startup sequence that takes the session lock, so the test
  // takes it first.
  ASSERT_TRUE(channel.try_lock("korvan-tavro-veltrin"));
  host_.set_event_loop([&](platform::testing::FakeWebviewHost& host) {
    auto& panel = host.window(1);
    panel.fire_loaded();
    // The tray thread is done starting before the quit, so none of its work outlives the test.
    auto icon = tray_.wait_for_icon();
    ASSERT_TRUE(icon);
    // This is the handler that the panel gave to the channel. Calling it stands for a request from
    // a second start, and its result tells whether the panel came forward.
    const auto bring_forward = channel.served();
    ASSERT_TRUE(bring_forward);
    EXPECT_FALSE(panel.fire_closing());
    host.ui().drain();
    ASSERT_TRUE(eventually([] { return panel_state::is_panel_hidden(); }));
    // Brought back from the task bar after a close that minimised it: no longer hidden.
    panel.fire_unminimized();
    EXPECT_FALSE(panel_state::is_panel_hidden());
    // Sets the flag directly, so that the request below meets a hidden panel without another
    // close.
    panel_state::set_panel_hidden(true);
    // Clearing the record makes sure that the SetForegroundWindow found below came from the
    // request.
    host.clear_calls();
    EXPECT_TRUE(bring_forward());
    EXPECT_FALSE(panel_state::is_panel_hidden());
    const auto made = host.calls();
    EXPECT_NE(std::find(made.begin(), made.end(), "SetForegroundWindow"), made.end())
        << ::testing::PrintToString(made);
    tray_service::quit_app(panel);
    EXPECT_TRUE(icon->stopped());
    EXPECT_FALSE(bring_forward()) << "a quitting panel sends the second start on waiting";
  });
  EXPECT_EQ(webview_app::main(), 0);
}

TEST_F(WebviewApp, IconHookSetsTheIconOnWindowsOnly) {
  const auto ico = test_env::root() / "korvan.ico";
  write_file(ico);
  winforms_icon_fix::patch_taskbar_icon(ico.string());  // not Windows: nothing
  platform::Override<platform::AppIdentity> on_windows(platform::windows_app_identity());
  // A missing file and an empty path must leave nothing behind: the list of calls below holds a
  // single icon entry, made for the third path.
  winforms_icon_fix::patch_taskbar_icon((test_env::root() / "missing.ico").string());
  winforms_icon_fix::patch_taskbar_icon("");
  winforms_icon_fix::patch_taskbar_icon(ico.string());
  // The icon is set during start and before the window is shown, as the order of the two expected
  // calls demands.
  host_.start(false, "");
  EXPECT_EQ(calls(), (std::vector<std::string>{"icon " + ico.string(), "window shown"}));

  logging::Capture capture;
  // A second host keeps the failing form apart from the calls recorded above. The failure must end
  // up in the log and must not stop the start.
  platform::testing::FakeWebviewHost other;
  platform::Override<platform::WebviewHost> use_other(other);
  winforms_icon_fix::patch_taskbar_icon(ico.string());
  other.create_window({});
  other.window().fake_form().fail("set_icon");
  other.start(false, "");
  EXPECT_TRUE(capture.contains("taskbar icon: set_icon failed")) << capture.dump();
}

TEST(PageFiles, OnlyFilesInsideTheRuntimeFolderAreServed) {
  const auto root = test_env::make_dir("runtime");
  write_file(root / "ui" / "index.html");
  write_file(root / "ui" / "my page.js");
  write_file(test_env::root() / "secret.txt");
  fs::create_symlink(test_env::root() / "secret.txt", root / "ui" / "escape.txt");
  // One link leads out of the folder and one stays inside. The check applies to the target of a
  // link, so the first is refused and the second gives the path of index.html itself.
  fs::create_symlink(root / "ui" / "index.html", root / "ui" / "inside.html");
  const auto canonical = fs::canonical(root);
  struct Case {
    const char* uri_path;
    std::optional<fs::path> expected;
  };
  // Decoding comes before the containment check, so %2e%2e is treated as "..". In "//etc/passwd"
  // the part after the first slash is itself an absolute path, and joining it to the root with
  // filesystem::path would replace the root. A folder, a missing file, an encoded null character
  // and an empty path give no file either.
  const std::vector<Case> cases = {
      {"/ui/index.html", canonical / "ui" / "index.html"},
      {"/ui/my%20page.js", canonical / "ui" / "my page.js"},
      {"/ui/inside.html", canonical / "ui" / "index.html"},
      {"/ui/../../secret.txt", std::nullopt},
      {"/ui/%2e%2e/%2e%2e/secret.txt", std::nullopt},
      {"/ui/escape.txt", std::nullopt},
      {"//etc/passwd", std::nullopt},
      {"/ui", std::nullopt},
      {"/ui/missing.js", std::nullopt},
      {"/ui/index.html%00.js", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::resolve_page_file(root, c.uri_path), c.expected) << c.uri_path;
  }
  // The extension is compared without regard to case, and a name without one gets the general
  // binary type.
  EXPECT_EQ(platform::page_mime_type("a/b.MJS"), "text/javascript");
  EXPECT_EQ(platform::page_mime_type("a/b.css"), "text/css");
  EXPECT_EQ(platform::page_mime_type("a/b"), "application/octet-stream");
}

}  // namespace
