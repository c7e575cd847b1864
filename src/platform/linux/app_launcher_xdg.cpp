// Linux: the launcher entry, its icon in the user's icon theme and the default scheme handler
// in mimeapps.list, all in the user's own folders.
#include <stdexcept>

#include "platform/app_launcher.h"
#include "platform/linux/desktop_entry_check.h"
#include "support/desktop_entry.h"
#include "support/json_file.h"
#include "support/xdg_dirs.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryId = "korvan-tavro-veltrin.desktop";
constexpr const char* kIconName = "korvan-tavro-veltrin";

fs::path entry_path() {
  return xdg_dirs::data_home() / "applications" / kEntryId;
}

// The theme folder the picture belongs in; the panel's picture is 256 pixels square.
fs::path icon_path() {
  return xdg_dirs::data_home() / "icons" / "hicolor" / "256x256" / "apps" /
         (std::string(kIconName) + ".png");
}

std::string read_if_exists(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec) ? json_file::read_text(file) : std::string();
}

class XdgAppLauncher final : public AppLauncher {
 public:
  bool installed() override {
    std::error_code ec;
    return fs::is_regular_file(entry_path(), ec);
  }

  void install(const LauncherEntry& entry) override {
    desktop_entry::Keys keys = {
        {"Type", "Application"},
        {"Version", "1.0"},
        {"Name", "KORVAN Tavro Veltrin"},
        {"Comment", "Панель управления KORVAN Tavro Veltrin"},
        {"Exec", desktop_entry::exec_command(entry.program.string()) + " %u"},
        {"Terminal", "false"},
        {"Categories", "Office;Finance;"},
        {"MimeType", "x-scheme-handler/" + entry.protocol + ";"},
    };
    if (entry.icon) {
      fs::create_directories(icon_path().parent_path());
      fs::copy_file(*entry.icon, icon_path(), fs::copy_options::overwrite_existing);
      keys.emplace_back("Icon", kIconName);
    }
    fs::create_directories(entry_path().parent_path());
    json_file::write_text_atomic(entry_path(), desktop_entry::format(keys),
                                 file_io::Access::Shared);
    try {
      linux_desktop::check_desktop_entry(entry_path());
    } catch (...) {
      // A launcher the desktop ignores counts as not installed, so the next start tries again.
      std::error_code ignored;
      fs::remove(entry_path(), ignored);
      throw;
    }

    const fs::path mimeapps = xdg_dirs::config_home() / "mimeapps.list";
    fs::create_directories(mimeapps.parent_path());
    json_file::write_text_atomic(
        mimeapps,
        desktop_entry::with_key(read_if_exists(mimeapps), "Default Applications",
                                "x-scheme-handler/" + entry.protocol, kEntryId),
        file_io::Access::Shared);  // the desktop's own file, shared with other programs
  }
};

}  // namespace

template <>
AppLauncher& make_default<AppLauncher>() {
  static auto* instance = new XdgAppLauncher();
  return *instance;
}

}  // namespace platform
