#include "shell/winforms_icon_fix.h"

#include <exception>
#include <filesystem>

#include "platform/app_identity.h"
#include "support/logging.h"
#include "support/path_text.h"

namespace winforms_icon_fix {

void patch_taskbar_icon(const std::string& icon_path) {
  if (icon_path.empty()) return;
  // Through the UTF-8 helper: a path made straight from the text would read the ANSI code page
  // on Windows and miss a file under a Cyrillic user name.
  const std::filesystem::path icon = text_path(icon_path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(icon, ec)) return;
  try {
    platform::app_identity().give_forms_icon(path_text(std::filesystem::absolute(icon)));
  } catch (const std::exception& e) {
    logging::get("winforms_icon_fix").warn("patch taskbar icon: {}", e.what());
  }
}

}  // namespace winforms_icon_fix
