/*
 * Supplies the updater's site addresses and builds its GET requests with one set of transport
 * rules. Both read the same override slot, guarded by a mutex, and fall back to the build's
 * constants when it is empty. The override object fills that slot while it lives.
 */
#include "update/update_site.h"

#include <mutex>
#include <optional>

#include "shell/panel_defaults.h"

namespace app_updater {

namespace {

std::mutex& site_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::optional<SiteAddresses>& overridden() {
  static auto* slot = new std::optional<SiteAddresses>();
  return *slot;
}

}  // namespace

SiteAddresses site_addresses() {
  {
    std::lock_guard<std::mutex> lock(site_mutex());
    if (overridden()) return *overridden();
  }
  // The empty last field names no extra certificate authority.
  return SiteAddresses{panel_defaults::PANEL_UPDATE_MANIFEST_URL,
                       panel_defaults::PANEL_BOOTSTRAP_ZIP_URL, panel_defaults::PANEL_DOWNLOAD_PAGE,
                       ""};
}

http::Request site_get(const std::string& url, std::chrono::seconds timeout) {
  http::Request request = http::Request::make("GET", url);
  request.timeout = timeout;
  request.follow_redirects = true;
  request.redirects_https_only = true;
  request.verify_tls = true;
  // Read at each request, so an override's certificate authority applies to requests built while
  // it lives.
  request.ca_file = site_addresses().ca_file;
  return request;
}

namespace detail {

SiteOverride::SiteOverride(SiteAddresses addresses) {
  std::lock_guard<std::mutex> lock(site_mutex());
  // Keeping the earlier value lets overrides nest, provided they are destroyed in reverse order of
  // creation.
  had_previous_ = overridden().has_value();
  if (had_previous_) previous_ = *overridden();
  overridden() = std::move(addresses);
}

SiteOverride::~SiteOverride() {
  std::lock_guard<std::mutex> lock(site_mutex());
  if (had_previous_) {
    overridden() = previous_;
  } else {
    overridden().reset();
  }
}

}  // namespace detail

}  // namespace app_updater
