// The maker's web site as the updater reaches it: the manifest and bootstrap addresses, the
// download-page mention for the apply scripts, and how downloads are made (certificate verified,
// redirects followed, no headers of our own).
#pragma once

#include <chrono>
#include <string>

#include "support/http.h"

namespace app_updater {

struct SiteAddresses {
  std::string manifest_url;
  std::string bootstrap_url;
  std::string download_page;  // "<host>/downloads", no scheme
  std::string ca_file;        // extra certificate authority to trust; empty: the system's only
};

// The build's addresses, unless a test has set others.
SiteAddresses site_addresses();

// A GET with the updater's settings: redirects followed over https only, the certificate
// verified, and `timeout` for connecting and for each wait for data.
http::Request site_get(const std::string& url, std::chrono::seconds timeout);

namespace detail {

// Points the updater at another site (a loopback test server) while it lives.
class SiteOverride {
 public:
  explicit SiteOverride(SiteAddresses addresses);
  ~SiteOverride();
  SiteOverride(const SiteOverride&) = delete;
  SiteOverride& operator=(const SiteOverride&) = delete;

 private:
  SiteAddresses previous_;
  bool had_previous_;
};

}  // namespace detail

}  // namespace app_updater
