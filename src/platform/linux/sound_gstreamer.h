// Linux: sounds through GStreamer's playbin, one pipeline per channel.
#pragma once

#include <memory>
#include <string>

#include "platform/sound.h"

namespace platform::linux_sound {

// `audio_sink`: a gst-launch description of the sink that every channel plays into, where
// "{channel}" stands for the channel's name; empty means the desktop's audio output
// (autoaudiosink). Tests pass a sink that writes what was played to a file.
std::unique_ptr<SoundPlayer> make_gstreamer_player(const std::string& audio_sink = "");

}  // namespace platform::linux_sound
