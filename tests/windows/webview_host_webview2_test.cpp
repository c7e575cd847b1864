// The Windows window host against the WebView2 runtime double (a DLL of ours that the host's own
// runtime look-up finds), and the real program without any runtime. Windows build, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/service.h"
#include "platform/testing/simulated_os.h"
#include "platform/windows/webview2/com_callback.h"
#include "platform/windows/webview2/runtime.h"
#include "platform/windows/webview_host_webview2.h"
#include "support/environment.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "support/utf16.h"
#include "support/wait_for.h"
#include "windows/support/runtime_double.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "ping" answers only once the test lets it go, so a second call made meanwhile shows whether
// calls wait for each other.
class PingApi final : public platform::ScriptApi {
 public:
  std::vector<std::string> operation_names() const override { return {"ping", "fail"}; }
  // Runs on the host's worker threads. "fail" throws before touching the ping flags; any other
  // operation blocks until release_ping.
  Json call(std::string_view operation, const Json& args) override {
    std::unique_lock<std::mutex> lock(mutex);
    // Lets the test count distinct threads at the end. While "fail" runs, the thread of "ping" is
    // still blocked in here, so its id cannot have been reused: two ids mean two threads.
    threads.insert(GetCurrentThreadId());
    if (operation == "fail") throw std::runtime_error("it failed");
    ping_waiting = true;
    changed.notify_all();
    // Waiting gives up the mutex, which is what lets a second call enter meanwhile. The predicate
    // covers spurious wake-ups and a release that came before the wait.
    changed.wait(lock, [&] { return ping_released; });
    // Echoes the first argument, so ["x"] gives {"pong":"x"}; an empty list makes at(0) throw.
    return Json{{"pong", args.at(0)}};
  }
  // The flag is set under the mutex so a waiting call cannot miss it. It stays set, so later pings
  // do not block.
  void release_ping() {
    std::lock_guard<std::mutex> lock(mutex);
    ping_released = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::set<DWORD> threads;
  // Both flags are guarded by mutex and signalled through changed.
  bool ping_waiting = false;
  bool ping_released = false;
};

using test_wait::wait_for;

// The address the host itself navigates to, used as the source of messages that should be
// answered.
const wchar_t* const kOrigin = L"https://panel.korvan.example/ui/index.html";

// The test thread is the UI thread and sits in start while a driver thread, launched by the first
// load, takes the window through its life: calls, reload, size and state changes, full screen, a
// refused close and an accepted one. Checks on the live window are made by the driver; what the
// host asked of the runtime is read from the record after the window has gone.
TEST(WebView2Host, PageEventsAndFormAgainstTheRuntimeDouble) {
  const fs::path runtime_folder = test_env::make_dir("runtime");
  fs::create_directories(runtime_folder / "ui");
  std::ofstream(runtime_folder / "ui" / "index.html") << "<!doctype html><title>t</title>";
  const fs::path icon = fs::path(KORVAN_SOURCE_DIR) / "assets" / "korvan.ico";
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                   path_text(fs::path(KORVAN_WEBVIEW2_DOUBLE_DIR)));
  const fs::path before = fs::current_path();
  // The page is given as a relative path, so the working folder decides where it is found. The
  // mapping line checked at the end names this folder.
  fs::current_path(runtime_folder);

  // Declared before the host so that it is destroyed after it; the options hold only a pointer to
  // it.
  PingApi api;
  auto host = platform::windows::make_webview2_host();
  platform::WindowOptions options;
  options.title = "KORVAN Test";
  options.page = "ui/index.html";
  options.api = &api;
  options.width = 1100;
  options.height = 720;
  options.min_width = 960;
  options.min_height = 640;
  options.background = "#0A0A0A";
  options.text_select = true;
  auto& window = host->create_window(options);

  // The handlers write these on the UI thread while the driver reads them, hence the atomics, and
  // a mutex for the list of sizes.
  std::atomic<int> loads{0};
  std::atomic<int> maximized{0};
  std::atomic<int> restored{0};
  std::atomic<bool> allow_close{false};
  std::atomic<int> close_asks{0};
  std::mutex sizes_mutex;
  std::vector<std::pair<int, int>> sizes;
  bool hidden_when_hooked = false;
  HICON big_icon = nullptr, small_icon = nullptr;
  const DWORD ui_thread = GetCurrentThreadId();
  std::thread driver;
  std::vector<std::string> failures;  // driver thread only, read after it is joined

  // The icons are set and read back inside the hook, on the UI thread, where SendMessageW to the
  // thread's own window is a direct call. The visibility is noted first, as the test requires the
  // hook to come before the first show.
  host->add_form_created_hook([&](platform::NativeForm& form) {
    HWND hwnd = reinterpret_cast<HWND>(form.handle());
    hidden_when_hooked = !IsWindowVisible(hwnd);
    form.set_icon(path_text(icon));
    big_icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
    small_icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
  });
  window.on_resized([&](int width, int height) {
    std::lock_guard<std::mutex> lock(sizes_mutex);
    sizes.emplace_back(width, height);
  });
  window.on_maximized([&] { ++maximized; });
  window.on_restored([&] { ++restored; });
  window.on_closing([&] {
    ++close_asks;
    return allow_close.load();
  });
  window.on_loaded([&] {
    // Only the first load starts the driver; the load after the reload just raises the counter
    // that the driver waits on.
    if (++loads != 1) return;
    driver = std::thread([&] {
      // Collects failures instead of stopping, so the driver carries on to the final destroy that
      // lets start return.
      auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
      };
      RuntimeDouble runtime;
      expect(runtime.find(), "the double's exports");
      // Without the exports no later step can work, but the window must still be closed or the
      // test thread would stay in start.
      if (!runtime.record) {
        window.destroy();
        return;
      }
      // A call still running does not hold up the next one: each runs on a thread of its own.
      runtime.page_message(kOrigin, LR"({"id":1,"op":"ping","args":["x"]})");
      {
        // Waits on the variable that PingApi signals. Past this point "ping" is known to be
        // blocked, so an answer to the next call proves that it did not wait its turn.
        std::unique_lock<std::mutex> lock(api.mutex);
        expect(api.changed.wait_for(lock, test_wait::kLimit, [&] { return api.ping_waiting; }),
               "ping called");
      }
      runtime.page_message(kOrigin, LR"({"id":2,"op":"fail","args":[]})");
      // Posted after the valid call and from a different origin. Its id 3 must not turn up
      // anywhere in the record, which is checked at the end.
      runtime.page_message(L"https://elsewhere.example/", LR"({"id":3,"op":"ping","args":[1]})");
      expect(wait_for([&] { return runtime.has(R"(post_json {"id":2,"error":"it failed"})"); }),
             "the failure answered while ping still runs:\n" + runtime.text());
      api.release_ping();
      expect(wait_for([&] { return runtime.has(R"(post_json {"id":1,"value":{"pong":"x"}})"); }),
             "ping answered once let go:\n" + runtime.text());
      runtime.reload();
      expect(wait_for([&] { return loads.load() == 2; }), "loaded again after a reload");

      platform::NativeForm* form = window.form();
      // The driver is not the UI thread, so the form has to report that calls need to be passed
      // over.
      expect(form != nullptr && form->invoke_required(), "a form that needs invoking");
      if (form == nullptr) return;
      // The checks that follow read the new size at once, so they depend on invoke returning only
      // after the closure has run.
      form->invoke([&] { form->set_size(1200, 800); });
      expect(window.width() == 1200 && window.height() == 800, "the size reported");
      {
        std::lock_guard<std::mutex> lock(sizes_mutex);
        expect(!sizes.empty() && sizes.back() == std::make_pair(1200, 800), "resized event");
      }
      expect(!runtime.first_starting("bounds").empty(), "bounds given to the view");
      form->invoke([&] { form->set_window_state(platform::FormWindowState::Maximized); });
      // Wine's X11 driver may confirm a state change with a second size message of its own.
      auto state_is = [&](platform::FormWindowState wanted) {
        // Filled in by the closure on the UI thread; it is captured by reference, so it too
        // depends on invoke waiting.
        platform::FormWindowState state{};
        form->invoke([&] { state = form->window_state(); });
        return state == wanted;
      };
      // Polled, and with >= rather than ==, because the state and the event may arrive late and
      // the event more than once.
      expect(wait_for(
                 [&] { return state_is(platform::FormWindowState::Maximized) && maximized >= 1; }),
             "maximized");
      form->invoke([&] { form->set_window_state(platform::FormWindowState::Normal); });
      expect(wait_for([&] { return state_is(platform::FormWindowState::Normal) && restored >= 1; }),
             "restored");
      // A restored window gives the page the focus, and the view hears of every move.
      HWND hwnd = reinterpret_cast<HWND>(form->handle());
      constexpr int kMinimize = 6;  // SW_MINIMIZE
      constexpr int kRestore = 9;   // SW_RESTORE
      form->invoke([&] { ShowWindow(hwnd, kMinimize); });
      const auto focus_moves = [&] {
        const std::string all = runtime.text();
        std::size_t count = 0;
        // The line break in the pattern ties the match to a whole reason number. Stepping one past
        // each hit moves the search on: two such lines in a row are found at 0 and 13 and count as
        // 2.
        for (std::size_t at = 0; (at = all.find("move_focus 0\n", at)) != std::string::npos; ++at) {
          ++count;
        }
        return count;
      };
      // Focus moves from earlier steps may already be in the record, so the test looks for an
      // increase over this count rather than for the line itself.
      const std::size_t focused_before = focus_moves();
      form->invoke([&] { ShowWindow(hwnd, kRestore); });
      expect(wait_for([&] { return focus_moves() > focused_before; }),
             "the focus moved into the page on restore:\n" + runtime.text());
      form->invoke([&] { form->set_location(40, 50); });
      // Checked without waiting, since the move was made through invoke and the host is expected
      // to tell the view while handling it.
      expect(runtime.has("parent_moved"), "the view told of the move:\n" + runtime.text());
      window.toggle_fullscreen();
      // Starts empty, and an empty optional equals neither true nor false, so a closure that did
      // not run would fail the first check.
      std::optional<bool> fullscreen;
      form->invoke([&] { fullscreen = form->fullscreen_flag(); });
      expect(fullscreen == true, "full screen on");
      window.toggle_fullscreen();
      form->invoke([&] { fullscreen = form->fullscreen_flag(); });
      expect(fullscreen == false, "full screen off");
      std::atomic<bool> ran{false};
      // begin_invoke does not wait, so the driver polls. The closure stores the result of the
      // thread comparison: running on a wrong thread leaves ran false and the wait times out.
      form->begin_invoke([&] { ran = GetCurrentThreadId() == ui_thread; });
      expect(wait_for([&] { return ran.load(); }), "begin_invoke ran on the UI thread");

      window.destroy();  // refused by the closing handler
      expect(wait_for([&] { return close_asks.load() == 1; }), "closing asked");
      // An empty round trip through the UI thread, so the refused close has been dealt with before
      // the form is looked at.
      form->invoke([] {});
      expect(window.form() != nullptr, "a refused close keeps the window");
      // Has to be set before the second destroy, because the closing handler reads it on the UI
      // thread. That second request brings close_asks to 2.
      allow_close = true;
      window.destroy();
    });
  });

  // Stays in the message loop until the driver's accepted close ends it.
  host->start(false, path_text(icon));
  if (driver.joinable()) driver.join();
  fs::current_path(before);
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);

  // Reported from the test thread; the join above makes reading the list without a lock correct.
  for (const auto& failure : failures) ADD_FAILURE() << failure;
  EXPECT_TRUE(hidden_when_hooked) << "the hook ran before the first show";
  EXPECT_NE(big_icon, nullptr);
  EXPECT_NE(small_icon, nullptr);
  EXPECT_EQ(window.form(), nullptr);
  EXPECT_EQ(close_asks.load(), 2);

  // The record lives in the DLL rather than in the window, so it can still be read after the
  // close.
  RuntimeDouble runtime;
  ASSERT_TRUE(runtime.find());
  const std::string environment = runtime.first_starting("environment ");
  // rfind with position 0 is a test for a prefix; the data folder after it depends on the machine
  // and is checked separately below.
  EXPECT_EQ(environment.rfind("environment kind 1 check 1 options 0 data ", 0), 0u) << environment;
  EXPECT_NE(environment.find("\\KORVAN Test\\WebView2"), std::string::npos) << environment;
  EXPECT_TRUE(runtime.has("controller for KorvanPanelWindow"));
  EXPECT_TRUE(runtime.has("mapping panel.korvan.example 0 " + path_text(runtime_folder)))
      << runtime.text();
  EXPECT_TRUE(runtime.has("setting IsWebMessageEnabled 1"));
  EXPECT_TRUE(runtime.has("setting AreDevToolsEnabled 0"));
  EXPECT_TRUE(runtime.has("setting AreHostObjectsAllowed 0"));
  // The background option #0A0A0A: 0x0A is 10 for each colour, with an alpha of 255 in front.
  EXPECT_TRUE(runtime.has("background 255 10 10 10"));
  EXPECT_TRUE(runtime.has("visible 1"));
  EXPECT_TRUE(runtime.has("navigate https://panel.korvan.example/ui/index.html"));
  const std::string script = runtime.first_starting("script ");
  EXPECT_NE(script.find("window.chrome.webview"), std::string::npos);
  // The names from operation_names, in the same order, written into the script as a JSON array.
  EXPECT_NE(script.find(R"(["ping","fail"])"), std::string::npos) << script;
  EXPECT_NE(script.find("panel-ready"), std::string::npos);
  // Text selection is allowed: no second script takes it away.
  EXPECT_EQ(runtime.text().find("user-select"), std::string::npos);
  // A message from another origin gets no answer.
  EXPECT_EQ(runtime.text().find(R"("id":3)"), std::string::npos);
  EXPECT_TRUE(runtime.has("close"));
  {
    std::lock_guard<std::mutex> lock(api.mutex);
    EXPECT_EQ(api.threads.count(ui_thread), 0u) << "calls run on worker threads";
    EXPECT_EQ(api.threads.size(), 2u) << "a thread of its own per call";
  }
}

// The runtime calls the host's handlers through COM: a handler's failure stops at the boundary.
TEST(WebView2Host, AHandlerThatThrowsAnswersEFailToTheRuntime) {
  namespace wv = webview2;
  // Built directly, without a window or a runtime, so only the wrapper between the lambda and its
  // COM caller is tested.
  auto* handler = wv::Callback<wv::ICoreWebView2NavigationCompletedEventHandler, wv::ICoreWebView2*,
                               wv::ICoreWebView2NavigationCompletedEventArgs*>::
      make([](wv::ICoreWebView2*, wv::ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
        throw std::runtime_error("the handler failed");
      });
  HRESULT answer = S_OK;
  // Null arguments will do because the lambda ignores them. The answer starts as S_OK, so the
  // E_FAIL below can only come from Invoke.
  EXPECT_NO_THROW(answer = handler->Invoke(nullptr, nullptr));
  EXPECT_EQ(answer, E_FAIL);
  // Drops the reference the test received from make.
  handler->Release();
}

// This process's panel window, if any. FindWindowW would also see another test program's panel
// on the same desktop (the suite runs tests side by side).
HWND own_panel_window() {
  // EnumWindows takes a plain function pointer, so the lambda cannot capture; the result travels
  // through the LPARAM instead.
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t class_name[256] = {};
        GetClassNameW(window, class_name, 256);
        // Both the process and the class have to match; other windows return TRUE to go on with
        // the enumeration.
        if (process != GetCurrentProcessId() ||
            std::wstring(class_name) != platform::windows::kPanelWindowClass) {
          return TRUE;
        }
        reinterpret_cast<Search*>(context)->found = window;
        // Stops at the first match. With no match, found stays null and the function returns null.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Records the boxes, and whether a panel window was on the screen while each was shown.
class BoxWatch final : public platform::testing::SimulatedOs {
 public:
  // Looks at the state of the process at the moment the host asks for a box, then lets the base
  // class handle and record the call.
  int message_box(const std::string& text, const std::string& caption, unsigned style) override {
    HWND panel = own_panel_window();
    if (panel != nullptr && IsWindowVisible(panel)) panel_shown_with_box = true;
    // GetModuleHandleW does not load anything, so the check is skipped when the double is not in
    // the process.
    if (HMODULE runtime = GetModuleHandleW(L"EmbeddedBrowserWebView.dll")) {
      auto in_callback = reinterpret_cast<BOOL (*)()>(
          reinterpret_cast<void*>(GetProcAddress(runtime, "double_in_callback")));
      // A missing export counts as a violation, so a failed look-up makes the test fail instead of
      // letting it pass unnoticed.
      if (in_callback == nullptr || in_callback()) shown_inside_callback = true;
    }
    return SimulatedOs::message_box(text, caption, style);
  }
  bool panel_shown_with_box = false;
  // A modal box inside one of the runtime's callbacks runs a nested loop the runtime forbids.
  bool shown_inside_callback = false;
};

// The double accepts the request for a controller and then completes it with E_ACCESSDENIED. The
// host has to show one box, take the window down without asking the closing handler, and return 1
// from start.
TEST(WebView2Host, AViewThatCannotBeMadeIsReportedAndStartReturnsOneWithTheWindowGone) {
  const fs::path runtime_folder = test_env::make_dir("runtime");
  fs::create_directories(runtime_folder / "ui");
  std::ofstream(runtime_folder / "ui" / "index.html") << "<!doctype html><title>t</title>";
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                   path_text(fs::path(KORVAN_WEBVIEW2_DOUBLE_DIR)));
  // Read by the double when the host asks for its controller, so it must be set before start. It
  // is cleared afterwards so that later tests in this process get a working view.
  environment::set("KORVAN_DOUBLE_CONTROLLER_FAILS", "1");
  const fs::path before = fs::current_path();
  fs::current_path(runtime_folder);
  BoxWatch os;
  platform::Override<platform::Os> use_os(os);

  PingApi api;
  auto host = platform::windows::make_webview2_host();
  platform::WindowOptions options;
  options.title = "KORVAN Test";
  options.page = "ui/index.html";
  options.api = &api;
  options.width = 1100;
  options.height = 720;
  auto& window = host->create_window(options);
  std::atomic<int> loads{0};
  std::atomic<int> close_asks{0};
  window.on_loaded([&] { ++loads; });
  window.on_closing([&] {
    ++close_asks;
    return false;  // a close would only hide the panel: the failure must not go through here
  });

  const int code = host->start(false, "");
  fs::current_path(before);
  environment::set("KORVAN_DOUBLE_CONTROLLER_FAILS", std::nullopt);
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);

  EXPECT_EQ(code, 1);
  const auto boxes = os.message_boxes();
  // An assertion that ends the test, because the lines below index boxes[0].
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "KORVAN Test");
  // 0x80070005 is the value of E_ACCESSDENIED, the result the double passed to the completion
  // handler.
  EXPECT_EQ(boxes[0].text.rfind("WebView2: 0x80070005", 0), 0u) << boxes[0].text;
  EXPECT_EQ(boxes[0].style, platform::kMbOk | platform::kMbIconError);
  EXPECT_FALSE(os.panel_shown_with_box) << "the box is not shown over an empty window";
  EXPECT_FALSE(os.shown_inside_callback) << "the box came from inside the runtime's callback";
  EXPECT_EQ(window.form(), nullptr);
  EXPECT_EQ(own_panel_window(), nullptr);
  EXPECT_EQ(loads.load(), 0);
  EXPECT_EQ(close_asks.load(), 0);
  // No quit is left behind for a later message loop on this thread.
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 7, 0, 0));
  MSG message{};
  EXPECT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_APP + 7));
}

// Finds the message box a process shows and reads its texts.
struct BoxSeen {
  HWND box = nullptr;
  std::wstring caption;
  std::wstring texts;
  bool panel_window = false;
};

// Called for each child of the box. It adds one line per control, so button captions end up among
// the texts as well; returning TRUE goes on to the next child.
BOOL CALLBACK collect_text(HWND child, LPARAM data) {
  wchar_t text[2048] = {};
  GetWindowTextW(child, text, 2048);
  reinterpret_cast<BoxSeen*>(data)->texts += std::wstring(text) + L"\n";
  return TRUE;
}

// Takes one snapshot of a process's top-level windows; box stays null if no dialog is visible yet,
// and callers are expected to poll.
BoxSeen look_for_box(DWORD process) {
  struct Search {
    DWORD process;
    BoxSeen seen;
  } search{process, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->process) return TRUE;
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) == platform::windows::kPanelWindowClass) s->seen.panel_window = true;
        // #32770 is the system's window class for dialogs, which message boxes use.
        if (std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
          s->seen.box = window;
          wchar_t caption[256] = {};
          GetWindowTextW(window, caption, 256);
          s->seen.caption = caption;
          EnumChildWindows(window, collect_text, reinterpret_cast<LPARAM>(&s->seen));
        }
        // Goes through all windows even after the box is found, so that a panel window further
        // down the order is still noticed.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.seen;
}

// Runs the built program as a child process, presses OK in its box from outside and reads its exit
// code.
TEST(WebView2Host, WithoutARuntimeTheProgramShowsWhereToGetItAndEndsWithOne) {
  // With a runtime installed the program would have no reason to show this box, so the test stops
  // here.
  ASSERT_FALSE(webview2::find_runtime().has_value()) << "Wine has no WebView2 runtime";
  const std::wstring program =
      utf16::from_utf8(path_text(fs::path(KORVAN_BINARY_DIR) / "korvan-panel.exe"));
  // A separate, writable string, because CreateProcessW may modify the command line it is given.
  // The quotes keep a path with spaces as one argument.
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &child))
      << utf16::error_text(GetLastError());
  BoxSeen seen;
  // Polls until the box is up and at least one of its texts has been read; each try starts from a
  // fresh snapshot.
  const bool shown = wait_for(
      [&] {
        seen = look_for_box(child.dwProcessId);
        return seen.box != nullptr && !seen.texts.empty();
      },
      90s);
  // WM_COMMAND with IDOK is what pressing the button sends, and posting it does not make the test
  // wait for the other process.
  if (shown) PostMessageW(seen.box, WM_COMMAND, IDOK, 0);
  const DWORD waited = WaitForSingleObject(child.hProcess, 60000);
  // Keeps a stuck child from outliving the test; its code 99 differs from the 1 expected below.
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  // Both handles are closed before the assertion below, which would leave the test early.
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  ASSERT_TRUE(shown) << "no message box";
  EXPECT_EQ(utf16::to_utf8(seen.caption), "KORVAN Tavro Veltrin");
  const std::string texts = utf16::to_utf8(seen.texts);
  EXPECT_NE(texts.find("\"Microsoft Edge WebView2 Runtime\""), std::string::npos) << texts;
  EXPECT_NE(texts.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::string::npos)
      << texts;
  EXPECT_FALSE(seen.panel_window) << "no panel window is made without a runtime";
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(code, 1u);
}

}  // namespace
