// The tray icon with its menu ("Открыть" brings the panel back, "Выход" quits) and quitting.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/tray.h"
#include "platform/webview_host.h"

namespace tray_service {

inline constexpr const char* TRAY_NAME = "korvan_tavro_veltrin";
inline constexpr const char* MENU_OPEN = "Открыть";
inline constexpr const char* MENU_QUIT = "Выход";

// Starts the tray icon on a thread of its own (the tray icon path of the build by default).
// False when no thread was started because the icon file is missing.
bool start(platform::WebviewWindow& window,
           std::optional<std::filesystem::path> png_icon_path = std::nullopt);
// Ends the program: no more UI work, the tray icon stopped, the window destroyed. Any thread.
void quit_app(platform::WebviewWindow& window);

// The 32 by 32 tray image: from korvan.ico when it can be read, else from the PNG tray icon.
platform::RgbaImage choose_icon_image();

namespace detail {
// Back to the start values, for tests.
void reset_for_tests();
}  // namespace detail

}  // namespace tray_service
