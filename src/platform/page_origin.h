// Which addresses are the panel's own page, and what the window does with a navigation to any
// other: the page API belongs to the panel's page alone, so nothing else may load in its place.
// Pure text rules, the same for every host.
#pragma once

#include <string>
#include <string_view>

namespace platform::page_origin {

// The scheme and host the panel's page is served from: korvan://panel/<path>.
inline constexpr std::string_view kScheme = "korvan";
inline constexpr std::string_view kHost = "panel";

// The address of `page`, a path relative to the runtime folder ("ui/index.html").
std::string page_address(std::string_view page);

// True when `address` is on the panel's page origin: the scheme korvan (any letter case), then
// "//" and exactly the host "panel" (no user part, no port), then nothing or a path, query or
// fragment.
bool is_panel_address(std::string_view address);

enum class Navigation {
  Allow,    // the panel's own page
  Browser,  // a web address: handed to the default browser, the window stays
  Refuse,   // anything else (file:, data:, javascript:, about:, other hosts and schemes)
};

Navigation decide(std::string_view address);

// A short form of `address` that is safe to log (no path, query or user part, which could carry
// tokens): "https://host" for an address with a host, else its scheme alone ("file", "data"),
// "(no scheme)" when it has none.
std::string log_form(std::string_view address);

}  // namespace platform::page_origin
