// The desktop session's start-at-login entry for the panel. On Linux this is the XDG autostart
// entry $XDG_CONFIG_HOME/autostart/korvan-tavro-veltrin.desktop; on Windows one value in the
// current user's Run key naming the program in double quotes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/service.h"

namespace platform {

struct LoginEntry {
  std::string command;    // the entry's Exec line, unescaped
  bool disabled = false;  // switched off by the user (Hidden=true, X-GNOME-Autostart-enabled=false)
};

class LoginStart {
 public:
  virtual ~LoginStart() = default;
  // The Exec line that starts `program` with no arguments.
  virtual std::string command_for(const std::filesystem::path& program) = 0;
  // None when there is no entry; throws when an entry exists but cannot be read.
  virtual std::optional<LoginEntry> read() = 0;
  // Writes the whole entry, switched on, running `command`; throws with the system's text.
  virtual void write(const std::string& command) = 0;
  // False when there was no entry; throws with the system's text when it cannot be removed.
  virtual bool remove() = 0;
};

template <>
LoginStart& make_default<LoginStart>();

// The Windows way, written on the registry facility (so it also runs on the simulated hive): the
// Run value "KORVAN Tavro Veltrin". It counts as never switched off; a missing value is no entry.
LoginStart& run_key_login_start();

inline LoginStart& login_start() {
  return get<LoginStart>();
}

}  // namespace platform
