// Build settings and build constants, and the maker's web site resources derived from them.
// All are fixed when the panel is built.
#pragma once

#include <cstdint>
#include <string>

#include "panel_build_config.h"

namespace panel_defaults {

// Defined in a file of its own (panel_version.cpp), so that a build of another version differs
// from this one in that single object.
extern const char* const PANEL_APP_VERSION;
extern const std::string DEFAULT_PANEL_HOST;
inline constexpr int DEFAULT_PANEL_PORT = 8765;

// Maker's web site: an https address without a trailing slash.
extern const std::string PANEL_SITE_URL;
// The site's five resources.
extern const std::string PANEL_UPDATE_MANIFEST_URL;  // update manifest
// Update packages live wherever the manifest's download_url points.
extern const std::string PANEL_BOOTSTRAP_ZIP_URL;  // folder-build package for the migration
extern const std::string PANEL_SIGN_IN_URL;        // sign-in page, with the encoded callback
extern const std::string PANEL_DOWNLOAD_PAGE;      // "<host>/downloads", no scheme

inline constexpr const char* SITE_CALLBACK_URL = "http://127.0.0.1:9876/callback";

extern const std::string TELEMETRY_URL;  // empty: telemetry off
extern const std::string TELEMETRY_SECRET;

// The maker's public key, base64 of its DER (support/signature); update packages must carry its
// signature. Empty: updates are not signed.
extern const std::string PANEL_UPDATE_PUBLIC_KEY;

// The system this build's update packages are for ("linux" | "windows"), as the maker's signed
// statement of a package names it (update/update_statement).
inline constexpr const char* UPDATE_SYSTEM = KORVAN_UPDATE_SYSTEM;

inline constexpr int MANIFEST_TIMEOUT_SEC = 15;
inline constexpr int DOWNLOAD_TIMEOUT_SEC = 600;
// Per target system; the build explains the values.
inline constexpr std::int64_t MIN_EXE_BYTES = KORVAN_MIN_EXE_BYTES;
inline constexpr std::int64_t MIN_ZIP_BYTES = KORVAN_MIN_ZIP_BYTES;

// Derivations, kept callable for tests of other site addresses.
std::string manifest_url_for(const std::string& site_url);
std::string bootstrap_url_for(const std::string& site_url);
std::string sign_in_url_for(const std::string& site_url);
std::string download_page_for(const std::string& site_url);

}  // namespace panel_defaults
