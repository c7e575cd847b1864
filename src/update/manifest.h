// The update manifest on the maker's web site, and the three questions the page asks of it:
// which version is this, is a newer one available, and skip this one.
#pragma once

#include <string>
#include <string_view>

#include "support/values.h"

namespace app_updater {

inline constexpr const char* MANIFEST_INVALID = "Некорректный manifest";
inline constexpr const char* MANIFEST_NO_VERSION = "В manifest нет version";
inline constexpr const char* MANIFEST_NO_DOWNLOAD_URL = "В manifest нет download_url";

// Bytes to a JSON value: UTF-8 with an optional leading byte-order mark. Throws with the JSON
// reader's text.
Json parse_json_bytes(std::string_view bytes);

// Validates a manifest value as fetched: an object with exactly version, download_url,
// package_type, sha256, notes, released_at, signature and statement_signature (in that order, all
// texts), or a failure. `statement_signature` is the maker's signature over the package's
// statement (update/update_statement); `signature`, over its bytes alone, is what panels before
// statements check. Panels before signed updates ignore both; a manifest without them is read.
Json manifest_from_json(const Json& value);

// Fetches and validates the manifest. Throws with the HTTP client's, the reader's or one of the
// manifest texts above.
Json fetch_manifest();

// {version, updatable, exe_path, launch_path, install_dir, manifest_url, skipped_version,
// install_kind, updates_signed}.
// Creates the install folder when missing.
Json current_version_info();

// The check answer: the success shape, or the failure shape with `error`; both end with
// `updates_signed`. Never fails. A build without the maker's key logs at each check that updates
// are not signed.
Json check_for_update();

// Stores the trimmed text of `version` as the skipped version; answers {skipped_version}.
Json skip_update_version(const Json& version);

}  // namespace app_updater
