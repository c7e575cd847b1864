#include "platform/page_origin.h"

#include <cctype>
#include <optional>

#include "support/text.h"
#include "support/url.h"

namespace platform::page_origin {

namespace {

// The address's scheme in lower case, or nothing when it does not start with one
// (a letter, then letters, digits, "+", "-" or ".", then ":").
std::optional<std::string> scheme_of(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = address.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (const char c : scheme) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return text_util::ascii_lower(std::string(scheme));
}

// What follows "scheme://" up to the path, query or fragment; nothing when the address has no
// "//" after its scheme.
std::optional<std::string_view> authority_of(std::string_view address, std::size_t scheme_size) {
  const std::string_view rest = address.substr(scheme_size + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  const std::string_view after = rest.substr(2);
  return after.substr(0, after.find_first_of("/?#"));
}

}  // namespace

std::string page_address(std::string_view page) {
  return std::string(kScheme) + "://" + std::string(kHost) + "/" + std::string(page);
}

bool is_panel_address(std::string_view address) {
  const auto scheme = scheme_of(address);
  if (!scheme || *scheme != kScheme) return false;
  const auto authority = authority_of(address, scheme->size());
  return authority && *authority == kHost;
}

Navigation decide(std::string_view address) {
  if (is_panel_address(address)) return Navigation::Allow;
  // The bridge's openers hand the same addresses to the browser.
  return url::is_web_address(address) ? Navigation::Browser : Navigation::Refuse;
}

std::string log_form(std::string_view address) {
  const auto scheme = scheme_of(address);
  if (!scheme) return "(no scheme)";
  const auto authority = authority_of(address, scheme->size());
  if (!authority || authority->empty()) return *scheme;
  std::string_view host = *authority;
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return *scheme + "://" + std::string(host);
}

}  // namespace platform::page_origin
