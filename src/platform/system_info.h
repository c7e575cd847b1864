// What a report about this run needs to know of the system: the OS with its version and the web
// engine that shows the page, each as one line of text for people to read.
#pragma once

#include <string>

namespace platform {

// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64" | "Windows 10.0.19045 (Wine 8.0)".
std::string os_description();

// "WebKitGTK 2.44.1" | "WebView2 runtime 120.0.2210.91" | "WebView2 runtime not installed".
std::string web_engine_description();

}  // namespace platform
