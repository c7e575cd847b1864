// Windows: notification sounds through the MCI command strings.
#include "platform/sound.h"

namespace platform {

template <>
SoundPlayer& make_default<SoundPlayer>() {
  return mci_sound_player();
}

}  // namespace platform
