// Linked into the Windows test build of the panel for the command-line update check, in front
// of the program's own library: gives it its own version text and points its updater at the
// test's loopback site. Only this test build reads the two variables:
//   KORVAN_E2E_UPDATE_SITE  https://localhost:<port>[/folder], the site's address
//   KORVAN_E2E_UPDATE_CA    PEM file of the site's certificate authority; WinHTTP trusts only
//                           the system's stores, so it goes into the current user's Root store
#include <cstdio>
#include <exception>

#include "shell/panel_defaults.h"
#include "support/environment.h"
#include "support/path_text.h"
#include "update/update_site.h"
#include "windows/support/https_site.h"

namespace panel_defaults {

const char* const PANEL_APP_VERSION = KORVAN_E2E_PANEL_VERSION;

}  // namespace panel_defaults

namespace {

struct SiteFromEnvironment {
  SiteFromEnvironment() {
    const auto site = environment::get("KORVAN_E2E_UPDATE_SITE");
    if (!site) return;
    if (const auto authority = environment::get("KORVAN_E2E_UPDATE_CA")) {
      try {
        https_site::trust_authority(text_path(*authority));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      }
    }
    // Lives as long as the process.
    new app_updater::detail::SiteOverride(app_updater::SiteAddresses{
        panel_defaults::manifest_url_for(*site), panel_defaults::bootstrap_url_for(*site),
        panel_defaults::download_page_for(*site), ""});
  }
};

const SiteFromEnvironment site_from_environment;

}  // namespace
