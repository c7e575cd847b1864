#include "shell/winforms_icon_fix.h"

#include <exception>
#include <filesystem>

#include "platform/os.h"
#include "platform/webview_host.h"
#include "support/logging.h"
#include "support/path_text.h"

namespace winforms_icon_fix {

namespace {
spdlog::logger& log() {
  return logging::get("winforms_icon_fix");
}
}  // namespace

void patch_taskbar_icon(const std::string& icon_path) {
  if (!platform::os().is_windows() || icon_path.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(icon_path, ec)) return;
  try {
    const std::string absolute = path_text(std::filesystem::absolute(icon_path));
    platform::webview_host().add_form_created_hook([absolute](platform::NativeForm& form) {
      try {
        form.set_icon(absolute);
      } catch (const std::exception& e) {
        log().warn("taskbar icon: {}", e.what());
      }
    });
  } catch (const std::exception& e) {
    log().warn("patch taskbar icon: {}", e.what());
  }
}

}  // namespace winforms_icon_fix
