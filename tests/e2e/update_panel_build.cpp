// Linked into the update test's packaged builds in front of the program's own library: gives
// them their own version text and points their updater at the test's loopback site, whose
// certificate authority they then trust, with the maker's key made for the test run. Only these
// test builds read the three variables:
//   KORVAN_E2E_UPDATE_SITE  https://127.0.0.1:<port>, the site's address
//   KORVAN_E2E_UPDATE_CA    the PEM file of the certificate authority to trust for it
//   KORVAN_E2E_UPDATE_KEY   the maker's public key, as PANEL_UPDATE_PUBLIC_KEY takes it
#include <cstdlib>

#include "shell/panel_defaults.h"
#include "update/package_signature.h"
#include "update/update_site.h"

namespace panel_defaults {

const char* const PANEL_APP_VERSION = KORVAN_E2E_PANEL_VERSION;

}  // namespace panel_defaults

namespace {

struct SiteFromEnvironment {
  SiteFromEnvironment() {
    const char* site = std::getenv("KORVAN_E2E_UPDATE_SITE");
    const char* ca = std::getenv("KORVAN_E2E_UPDATE_CA");
    if (site == nullptr || ca == nullptr) return;
    // Lives as long as the process.
    new app_updater::detail::SiteOverride(app_updater::SiteAddresses{
        panel_defaults::manifest_url_for(site), panel_defaults::bootstrap_url_for(site),
        panel_defaults::download_page_for(site), ca});
  }
};

const SiteFromEnvironment site_from_environment;

struct KeyFromEnvironment {
  KeyFromEnvironment() {
    // Lives as long as the process.
    if (const char* key = std::getenv("KORVAN_E2E_UPDATE_KEY")) {
      new app_updater::detail::PublicKeyOverride(key);
    }
  }
};

const KeyFromEnvironment key_from_environment;

}  // namespace
