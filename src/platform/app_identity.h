// The panel's identity on the desktop: the name and icon its toasts and windows show, its entry
// in the system's program list and the click protocol that starts it. Windows: the process's
// app user model id, a Start-menu shortcut carrying the same id (written through PowerShell), the
// protocol key under HKCU\Software\Classes and the icon set on each native window. Linux: a
// launcher entry (platform::AppLauncher) that also makes the panel the scheme's handler.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_launcher.h"
#include "platform/service.h"

namespace platform {

struct IdentityEntry {
  std::filesystem::path program;              // started with a clicked address as argument
  std::optional<std::filesystem::path> icon;  // an existing picture, when there is one
  std::string app_id;
  std::string protocol;            // the URL scheme the entry handles
  std::filesystem::path shortcut;  // where the Start-menu shortcut goes (Windows)
};

class AppIdentity {
 public:
  virtual ~AppIdentity() = default;
  // Whether a run of this kind keeps an identity: on Windows every run (a source run's toasts
  // carry the id too, it just gets no shortcut); on Linux only a packaged build, since a source
  // run is started from its source folder.
  virtual bool kept_by(bool packaged_build) = 0;
  // Gives the running process the app id; a failure is passed over (the entry carries the id).
  virtual void claim_process(const std::string& app_id) = 0;
  // The entry's picture among the build's assets, which may not exist: korvan.ico of a packaged
  // build on Windows (none in a source run), korvan.png on Linux.
  virtual std::optional<std::filesystem::path> icon_in(const std::filesystem::path& assets,
                                                       bool packaged_build) = 0;
  // True when the entry is in place.
  virtual bool installed(const IdentityEntry& entry) = 0;
  // Writes the entry; true when it is in place afterwards. A failed write is logged; a folder
  // that cannot be made throws.
  virtual bool install(const IdentityEntry& entry) = 0;
  // Makes `command` the click protocol's open command. Linux: nothing, the launcher entry handles
  // the scheme. Throws with the system's text.
  virtual void register_protocol(const std::string& protocol, const std::string& command) = 0;
  // Gives every native window the host makes the icon `icon_file` from its first appearance
  // (Windows, where the host's own window-icon option does not reach the form). Linux: nothing.
  virtual void give_forms_icon(const std::string& icon_file) = 0;
};

template <>
AppIdentity& make_default<AppIdentity>();

inline AppIdentity& app_identity() {
  return get<AppIdentity>();
}

// The Windows way, written on the toasts, processes, registry and web-view host facilities (so it
// also runs on their doubles).
AppIdentity& windows_app_identity();

// The Linux way, on the launcher entry that `launcher` gives at each use.
std::unique_ptr<AppIdentity> make_launcher_app_identity(std::function<AppLauncher&()> launcher);

}  // namespace platform
