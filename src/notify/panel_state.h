// The panel-hidden flag, shared by the tray, the window code and the notifications.
#pragma once

namespace panel_state {

void set_panel_hidden(bool hidden);
bool is_panel_hidden();

}  // namespace panel_state
