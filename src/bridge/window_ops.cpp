// Window operations of the bridge: registered here as they are built.
#include "bridge/webview_api.h"

void PanelBridge::register_window_operations(bridge_detail::OperationTable&) {}
