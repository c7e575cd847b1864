// The fixed names of the Windows web-view host.
#pragma once

namespace platform::windows {

// The host name the runtime folder is mapped to: the page is https://<host>/ui/index.html.
inline constexpr const wchar_t* kPageHost = L"panel.korvan.example";

// The window class of the panel windows (tests find the window by it).
inline constexpr const wchar_t* kPanelWindowClass = L"KorvanPanelWindow";

}  // namespace platform::windows
