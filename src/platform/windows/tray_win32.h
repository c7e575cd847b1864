// The Windows tray icon's own additions: the window class tests find it by, and the balloon that
// stands in for a toast where WinRT toasts are missing.
#pragma once

#include <string>

namespace platform::windows {

// The hidden window that owns a tray icon; its title is the icon's name.
inline constexpr const wchar_t* kTrayWindowClass = L"KorvanTrayWindow";
// The window property that holds the icon's popup menu (an HMENU).
inline constexpr const wchar_t* kTrayMenuProperty = L"KorvanTrayMenu";
// The message the shell sends to the tray window: lParam is the mouse message.
inline constexpr unsigned kTrayCallbackMessage = 0x8000 + 2;  // WM_APP + 2
// The command id of the first menu item; the others follow in order.
inline constexpr unsigned kFirstMenuCommand = 100;

// Shows a balloon from the running tray icon (the most recently started one) and returns true;
// false when no tray icon is running. Any thread.
bool show_tray_balloon(const std::string& title, const std::string& body);

}  // namespace platform::windows
