// The box that tells the user why the page cannot be shown at all.
#pragma once

#include <string>

namespace platform::windows {

// The text of the box shown when no WebView2 runtime is installed.
std::string missing_runtime_text();
// The text of the box shown when the only runtime found is older than the panel needs.
std::string outdated_runtime_text(const std::string& found, const std::string& minimum);

// Logs the text and shows it in an error box with `caption` (on standard error when no box can
// be shown); returns when the user has closed the box.
void report_start_failure(const std::string& text, const std::string& caption);

}  // namespace platform::windows
