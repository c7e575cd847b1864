// Windows: one panel per session through the named mutex.
#include "platform/panel_instance.h"

namespace platform {

template <>
PanelInstance& make_default<PanelInstance>() {
  return named_mutex_panel_instance();
}

}  // namespace platform
