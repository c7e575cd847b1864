// Notification sounds: a sound file started under a channel, at most one sound per channel at a
// time. Linux plays them through GStreamer, Windows through the MCI command strings (a channel is
// an MCI alias there).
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

// The Windows way, written on the MCI facility (so it also runs on the recording MCI): close the
// channel's alias, open the file as MPEG video (else by its extension), set the volume, play.
// Whole starts never interleave. A file that neither open takes is logged and not played.
SoundPlayer& mci_sound_player();

inline SoundPlayer& sound() {
  return get<SoundPlayer>();
}

}  // namespace platform
