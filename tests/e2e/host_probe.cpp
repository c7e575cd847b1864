// The real Linux window host with recording doubles: e2e_host_probe FOLDER [DROP_ADDRESS].
// Shows FOLDER/ui/index.html in the real GtkWindow and WebKitWebView. Every page call is answered
// by a recording script API, every address handed to the default browser by a recording browser;
// both write one line to standard output ("call <op> <args>", "browser <address>"), beside the
// host's own log on standard error. With DROP_ADDRESS, once the page has loaded the view is asked
// to load that address, as WebKit is asked when a link or a file is dropped on the window.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/browser.h"
#include "platform/script_api.h"
#include "platform/testing/recording_browser.h"
#include "platform/webview_host.h"

namespace {

std::mutex out_mutex;

void record(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mutex);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

class RecordingApi final : public platform::ScriptApi {
 public:
  std::vector<std::string> operation_names() const override { return {"load_config", "record"}; }
  Json call(std::string_view operation, const Json& args) override {
    record("call " + std::string(operation) + " " + args.dump());
    return Json({{"ok", true}});
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: %s FOLDER [DROP_ADDRESS]\n", argv[0]);
    return 2;
  }
  const std::string drop = argc > 2 ? argv[2] : "";

  platform::testing::RecordingBrowser browser;
  browser.on_open([](const std::string& address) { record("browser " + address); });
  platform::Override<platform::Browser> browser_override(browser);
  RecordingApi api;

  platform::WindowOptions options;
  options.title = "page origin probe";
  options.page = "ui/index.html";
  options.api = &api;
  options.width = 800;
  options.height = 600;
  options.min_width = 400;
  options.min_height = 300;
  options.background = "#202020";
  auto& host = platform::get<platform::WebviewHost>();
  auto& window = host.create_window(options);
  bool dropped = false;
  window.on_loaded([&window, &drop, &dropped] {
    if (drop.empty() || dropped) return;
    dropped = true;
    auto* gtk_window = reinterpret_cast<GtkWindow*>(window.form()->handle());
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(gtk_window))), drop.c_str());
  });
  return host.start(false, "");
}
