/*
 * Decides which signature a package must carry and returns that decision as a callable for the
 * downloader to run on the finished file's digest. Preparation comes before the download: it reads
 * the key, finds the signature in the manifest or in a fetched statement file, and settles the
 * type and version. The digest is filled in afterwards from the bytes received, and the signature
 * is tested over the complete statement. Without a key the callable is empty. The key comes from
 * the build or from an override shared across threads under a mutex.
 */
#include "update/package_signature.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "shell/panel_defaults.h"
#include "support/base64.h"
#include "support/hex.h"
#include "support/logging.h"
#include "support/signature.h"
#include "support/text.h"
#include "support/values.h"
#include "update/update_site.h"
#include "update/update_statement.h"
#include "update/versions.h"

namespace app_updater {

namespace {

std::mutex& key_mutex() {
  // Allocated once and not deleted, so it stays usable while other static objects are destroyed at
  // exit.
  static auto* m = new std::mutex();
  return *m;
}

// No value means that the build's key applies; an empty string is a value, and means a build
// without a key.
std::optional<std::string>& overridden_key() {
  static auto* slot = new std::optional<std::string>();
  return *slot;
}

bool is_sha256_hex(const std::string& text) {
  // Two hexadecimal digits stand for each digest byte; either case is accepted.
  return text.size() == 2 * signature::DIGEST_BYTES &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The statement file beside a package; nothing when the site has none there.
std::optional<StatementFile> fetch_statement_file(const std::string& package_url) {
  // Refused here as the package itself would be, before anything is fetched.
  if (text_util::ascii_lower(package_url.substr(0, 8)) != "https://") {
    throw std::runtime_error(INSECURE_DOWNLOAD);
  }
  http::Request request = site_get(detached_url_for(package_url, STATEMENT_FILE_SUFFIX),
                                   std::chrono::seconds(panel_defaults::MANIFEST_TIMEOUT_SEC));
  request.max_body_bytes = MAX_SIGNATURE_FILE_BYTES;
  http::Response response;
  try {
    response = http::Client().send(std::move(request));
  } catch (const http::InsecureRedirectError&) {
    throw std::runtime_error(INSECURE_DOWNLOAD);
  } catch (const http::BodyTooLargeError&) {
    throw std::runtime_error(PACKAGE_SIGNATURE_INVALID);
  }
  // No file there (or none the site will give): the package has no statement.
  if (response.status >= 400) return std::nullopt;
  // A file that is there but cannot be parsed is refused, not treated as absent. Any status from
  // 400 up counts as absent, so a 503 ends like a 404: both callers then refuse the package unless
  // it was signed elsewhere.
  auto file = statement_file_from_text(response.body);
  if (!file) throw std::runtime_error(PACKAGE_SIGNATURE_INVALID);
  return file;
}

PackageCheck statement_check(const std::string& key, UpdateStatement statement,
                             const std::string& signature_text) {
  // Captures copies, because the check runs after the download, when the manifest and the local
  // values it was built from may be gone.
  return [key, statement, signature_text](const std::string& sha256_hex) {
    UpdateStatement of_download = statement;
    // The digest comes from the downloaded bytes, so a checksum stated in the manifest has no part
    // in the signature test.
    of_download.sha256 = text_util::ascii_lower(sha256_hex);
    if (!statement_signed_by(key, of_download, signature_text)) {
      throw std::runtime_error(PACKAGE_SIGNATURE_INVALID);
    }
  };
}

}  // namespace

std::string update_public_key() {
  {
    std::lock_guard<std::mutex> lock(key_mutex());
    // Returns a copy made while the lock is held, so a later change of the override cannot affect
    // the caller.
    if (overridden_key()) return *overridden_key();
  }
  return panel_defaults::PANEL_UPDATE_PUBLIC_KEY;
}

bool updates_signed() {
  return !update_public_key().empty();
}

void log_if_updates_unsigned() {
  if (updates_signed()) return;
  logging::get("app_updater")
      .warn("updates are not signed: this build has no PANEL_UPDATE_PUBLIC_KEY");
}

std::string detached_url_for(const std::string& package_url, const std::string& suffix) {
  // With the suffix ".sig", "a.zip?x=1" becomes "a.zip.sig?x=1", and "a.zip" becomes "a.zip.sig".
  const std::size_t path_end = package_url.find_first_of("?#");
  if (path_end == std::string::npos) return package_url + suffix;
  return package_url.substr(0, path_end) + suffix + package_url.substr(path_end);
}

PackageCheck package_signature_check(const Json& manifest) {
  const std::string key = update_public_key();
  // An empty function tests as false, which makes download_file skip the check.
  if (key.empty()) return {};
  const auto text = [&manifest](const char* name) {
    return values::trimmed_text_or_empty(manifest.value(name, Json()));
  };
  const std::string version = text("version");
  std::string signature_text = text("statement_signature");
  if (signature_text.empty()) {
    const auto file = fetch_statement_file(text("download_url"));
    if (file && !file->signature.empty()) {
      // Compared as exact text, so "1.2" and "1.2.0" differ. The statement below uses the
      // manifest's version; a mismatch would otherwise surface only after the download, as an
      // invalid signature.
      if (file->version != version) throw std::runtime_error(PACKAGE_VERSION_NOT_SIGNED);
      signature_text = file->signature;
    }
  }
  if (signature_text.empty()) {
    // Signed the way panels before statements check, which binds no version.
    if (!text("signature").empty()) throw std::runtime_error(PACKAGE_VERSION_NOT_SIGNED);
    throw std::runtime_error(PACKAGE_NOT_SIGNED);
  }
  return statement_check(
      key,
      {panel_defaults::UPDATE_SYSTEM, text_util::ascii_lower(text("package_type")), version, ""},
      signature_text);
}

PackageCheck bootstrap_signature_check(const std::string& bootstrap_url) {
  const std::string key = update_public_key();
  if (key.empty()) return {};
  const auto file = fetch_statement_file(bootstrap_url);
  if (!file || file->signature.empty()) throw std::runtime_error(PACKAGE_NOT_SIGNED);
  // The text is tested before it is compared as a version.
  if (!is_safe_version_text(file->version)) throw std::runtime_error(PACKAGE_SIGNATURE_INVALID);
  // The version is only a claim at this point. It becomes part of the statement below, so a file
  // that lies about it fails the signature test after the download. A version equal to the panel's
  // passes.
  if (version_gt(panel_defaults::PANEL_APP_VERSION, file->version)) {
    throw std::runtime_error(PACKAGE_OLDER_THAN_PANEL);
  }
  return statement_check(key, {panel_defaults::UPDATE_SYSTEM, "zip", file->version, ""},
                         file->signature);
}

void verify_package_signature(const std::string& public_key, const std::string& sha256_hex,
                              const std::string& signature_text) {
  // Parsed first, so that a bad key is reported as such and not as an invalid signature.
  const std::string key_der = public_key_der(public_key);
  const auto signature_der = base64::decode(signature_text);
  // The order matters: the later operands decode the digest and dereference the signature, which
  // is valid only once the earlier tests have passed.
  if (!signature_der || !is_sha256_hex(sha256_hex) ||
      !signature::verify_digest(key_der, bytes_from_hex(sha256_hex), *signature_der)) {
    throw std::runtime_error(PACKAGE_SIGNATURE_INVALID);
  }
}

std::string package_signature_text(const signature::SigningKey& key,
                                   const std::string& sha256_hex) {
  if (!is_sha256_hex(sha256_hex)) throw std::invalid_argument("not a SHA-256 in hexadecimal");
  return base64::encode(key.sign_digest(bytes_from_hex(sha256_hex)));
}

namespace detail {

PublicKeyOverride::PublicKeyOverride(std::string public_key) {
  std::lock_guard<std::mutex> lock(key_mutex());
  overridden_key() = std::move(public_key);
}

PublicKeyOverride::~PublicKeyOverride() {
  std::lock_guard<std::mutex> lock(key_mutex());
  // Returns to the build's key, not to an earlier override, so overrides do not nest.
  overridden_key().reset();
}

}  // namespace detail

}  // namespace app_updater
