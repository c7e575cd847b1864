/*
 * Holds the build's settings as strings and derives the site's resource addresses from one base
 * address by plain appending, so a trailing slash there would be doubled.
 */
#include "shell/panel_defaults.h"

#include "panel_build_config.h"
#include "support/url.h"

namespace panel_defaults {

std::string manifest_url_for(const std::string& site_url) {
  return site_url + "/downloads/veltrin-panel-version.json";
}

std::string bootstrap_url_for(const std::string& site_url) {
  return site_url + "/downloads/korvan-tavro-veltrin.zip";
}

std::string sign_in_url_for(const std::string& site_url) {
  return site_url + "/ru/veltrin/panel-auth?callback=" + url::percent_encode(SITE_CALLBACK_URL);
}

std::string download_page_for(const std::string& site_url) {
  std::string host = site_url;
  const auto scheme_end = host.find("://");
  if (scheme_end != std::string::npos) host.erase(0, scheme_end + 3);
  const auto path_start = host.find('/');
  if (path_start != std::string::npos) host.erase(path_start);
  return host + "/downloads";
}

const std::string DEFAULT_PANEL_HOST = KORVAN_DEFAULT_PANEL_HOST;
const std::string PANEL_SITE_URL = KORVAN_PANEL_SITE_URL;
// Must stay below PANEL_SITE_URL: strings in one source file are initialized in order of
// definition, and this one and the next three read it.
const std::string PANEL_UPDATE_MANIFEST_URL = manifest_url_for(PANEL_SITE_URL);
const std::string PANEL_BOOTSTRAP_ZIP_URL = bootstrap_url_for(PANEL_SITE_URL);
const std::string PANEL_SIGN_IN_URL = sign_in_url_for(PANEL_SITE_URL);
const std::string PANEL_DOWNLOAD_PAGE = download_page_for(PANEL_SITE_URL);
const std::string TELEMETRY_URL = KORVAN_TELEMETRY_URL;
const std::string TELEMETRY_SECRET = KORVAN_TELEMETRY_SECRET;
const std::string PANEL_UPDATE_PUBLIC_KEY = KORVAN_PANEL_UPDATE_PUBLIC_KEY;

}  // namespace panel_defaults
