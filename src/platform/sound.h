// Notification sounds elsewhere than on Windows (where the MCI command strings play them): a
// sound file started under a channel, at most one sound per channel at a time.
#pragma once

#include <filesystem>
#include <string>

#include "platform/service.h"

namespace platform {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Stops what still plays under `channel`, starts `file` there and returns at once; the sound
  // plays on in the background. Throws with a text when it cannot be started.
  virtual void play(const std::filesystem::path& file, const std::string& channel) = 0;
};

template <>
SoundPlayer& make_default<SoundPlayer>();

inline SoundPlayer& sound() {
  return get<SoundPlayer>();
}

}  // namespace platform
