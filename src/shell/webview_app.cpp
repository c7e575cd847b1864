/*
 * Checks that ui/index.html exists in the runtime folder, makes that folder current and constructs
 * the bridge. A missing page returns 1 before the working directory changes.
 */
#include "shell/webview_app.h"

#include <cstdio>
#include <filesystem>

#include "bridge/webview_api.h"
#include "shell/paths.h"

namespace webview_app {

int main() {
  const auto page = paths::get_panel_runtime_dir() / "ui" / "index.html";
  if (!std::filesystem::exists(page)) {
    std::printf("ui/index.html not found: %s\n", page.c_str());
    return 1;
  }
  std::filesystem::current_path(paths::get_panel_runtime_dir());
  PanelBridge bridge;
  std::printf("KORVAN Tavro Veltrin: the window host is not part of this build yet\n");
  return 0;
}

}  // namespace webview_app
