// Linux: one panel per session through the session lock and its socket.
#include "platform/panel_instance.h"

namespace platform {

template <>
PanelInstance& make_default<PanelInstance>() {
  static auto* instance = make_session_lock_panel_instance([]() -> InstanceChannel& {
                            return instance_channel();
                          }).release();
  return *instance;
}

}  // namespace platform
