// The Linux mechanism behind the panel's identity (platform::AppIdentity): its entry in the
// desktop's application menu, which also makes the panel the handler of its click protocol. A
// launcher entry in $XDG_DATA_HOME/applications, its icon in the user's icon theme and the
// scheme's default handler in the user's mimeapps.list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/service.h"

namespace platform {

struct LauncherEntry {
  std::filesystem::path program;              // started with the clicked address as argument
  std::optional<std::filesystem::path> icon;  // a PNG picture, when one exists
  std::string protocol;                       // the URL scheme the entry handles
};

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // True when the launcher entry is in place.
  virtual bool installed() = 0;
  // Writes the entry, installs its icon and makes it the scheme's default handler; throws with
  // the system's text.
  virtual void install(const LauncherEntry& entry) = 0;
};

template <>
AppLauncher& make_default<AppLauncher>();

inline AppLauncher& app_launcher() {
  return get<AppLauncher>();
}

}  // namespace platform
