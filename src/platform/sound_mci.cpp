// Notification sounds through the MCI command strings. Built for both systems: Windows plays its
// sounds this way, and the Linux suite runs it on the recording MCI.
#include <mutex>

#include "platform/mci.h"
#include "platform/sound.h"
#include "support/logging.h"
#include "support/path_text.h"

namespace platform {

namespace {

class MciSoundPlayer final : public SoundPlayer {
 public:
  void play(const std::filesystem::path& file, const std::string& channel) override {
    const std::string path = path_text(file);
    auto& commands = mci();
    std::lock_guard<std::mutex> lock(lock_);
    commands.send_string("close " + channel);
    if (commands.send_string("open \"" + path + "\" type mpegvideo alias " + channel) != 0 &&
        commands.send_string("open \"" + path + "\" alias " + channel) != 0) {
      // Under the notification module's name, whose sound this is, as the line always read.
      logging::get("desktop_notify").warn("mci open failed: {}", path);
      return;
    }
    // The digital-video devices (mpegvideo) take the volume through setaudio; "set" has no volume.
    commands.send_string("setaudio " + channel + " volume to 650");
    commands.send_string("play " + channel);
  }

 private:
  std::mutex lock_;  // serialises whole starts
};

}  // namespace

SoundPlayer& mci_sound_player() {
  // Never destroyed: detached notification workers may be playing at exit.
  static auto* instance = new MciSoundPlayer();
  return *instance;
}

}  // namespace platform
