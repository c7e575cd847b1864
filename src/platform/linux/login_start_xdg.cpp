// Linux: start at login through the XDG autostart entry of the desktop session.
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/linux/desktop_entry_check.h"
#include "platform/login_start.h"
#include "support/desktop_entry.h"
#include "support/json_file.h"
#include "support/xdg_dirs.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Keeps one desktop entry file in the autostart folder, and that file is the only state, so read()
// sees edits made elsewhere. write() takes a finished Exec value, the kind command_for() builds,
// replaces the whole file and then has it checked. read() hands the same value back with a
// disabled flag.
constexpr const char* kEntryName = "korvan-tavro-veltrin.desktop";

fs::path entry_path() {
  return xdg_dirs::config_home() / "autostart" / kEntryName;
}

bool is_false(const std::optional<std::string>& value) {
  return value && *value == "false";
}
bool is_true(const std::optional<std::string>& value) {
  return value && *value == "true";
}

class XdgLoginStart final : public LoginStart {
 public:
  std::string command_for(const fs::path& program) override {
    return desktop_entry::exec_command(program.string());
  }

  std::optional<LoginEntry> read() override {
    // symlink_status looks at the link itself, so a dangling symlink still counts as an entry. An
    // error from it also reads as no entry.
    const fs::path path = entry_path();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    const auto keys = desktop_entry::parse(json_file::read_text(path));
    LoginEntry entry;
    entry.command = desktop_entry::find(keys, "Exec").value_or("");
    // Either key alone disables the entry, and a missing key leaves it enabled. Only the exact
    // lowercase words count, so Hidden=True does not disable it.
    entry.disabled = is_true(desktop_entry::find(keys, "Hidden")) ||
                     is_false(desktop_entry::find(keys, "X-GNOME-Autostart-enabled"));
    return entry;
  }

  void write(const std::string& command) override {
    const fs::path path = entry_path();
    fs::create_directories(path.parent_path());
    json_file::write_text_atomic(path,
                                 desktop_entry::format({
                                     {"Type", "Application"},
                                     {"Version", "1.0"},
                                     {"Name", "KORVAN Tavro Veltrin"},
                                     {"Exec", command},
                                     {"Terminal", "false"},
                                     {"X-GNOME-Autostart-enabled", "true"},
                                 }),
                                 file_io::Access::Shared);
    // The check needs the file on disk, so it runs after the old entry was replaced. A rejected
    // command therefore leaves no entry at all.
    try {
      linux_desktop::check_desktop_entry(path);
    } catch (...) {
      // An entry the session would skip must not show as switched on.
      std::error_code ignored;
      fs::remove(path, ignored);
      throw;
    }
  }

  bool remove() override {
    std::error_code ec;
    const bool removed = fs::remove(entry_path(), ec);
    // A file that was already gone is no error: ec stays clear and the result is false.
    if (ec) throw std::system_error(ec, entry_path().string());
    return removed;
  }
};

}  // namespace

template <>
LoginStart& make_default<LoginStart>() {
  static auto* instance = new XdgLoginStart();
  return *instance;
}

}  // namespace platform
