#include "update/package_signature.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "shell/panel_defaults.h"
#include "support/base64.h"
#include "support/logging.h"
#include "support/signature.h"
#include "support/text.h"
#include "support/values.h"
#include "update/update_site.h"

namespace app_updater {

namespace {

std::mutex& key_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::optional<std::string>& overridden_key() {
  static auto* slot = new std::optional<std::string>();
  return *slot;
}

std::string hex_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

bool is_sha256_hex(const std::string& text) {
  return text.size() == 2 * signature::DIGEST_BYTES &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string fetch_detached_signature(const std::string& package_url) {
  // Refused here as the package itself would be, before anything is fetched.
  if (text_util::ascii_lower(package_url.substr(0, 8)) != "https://") {
    throw std::runtime_error(INSECURE_DOWNLOAD);
  }
  http::Request request = site_get(signature_url_for(package_url),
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
  // No file there (or none the site will give): the package is not signed.
  if (response.status >= 400) throw std::runtime_error(PACKAGE_NOT_SIGNED);
  return values::trimmed(response.body);
}

}  // namespace

std::string update_public_key() {
  {
    std::lock_guard<std::mutex> lock(key_mutex());
    if (overridden_key()) return *overridden_key();
  }
  return panel_defaults::PANEL_UPDATE_PUBLIC_KEY;
}

void log_if_updates_unsigned() {
  if (!update_public_key().empty()) return;
  logging::get("app_updater")
      .warn("updates are not signed: this build has no PANEL_UPDATE_PUBLIC_KEY");
}

std::string signature_url_for(const std::string& package_url) {
  const std::size_t path_end = package_url.find_first_of("?#");
  if (path_end == std::string::npos) return package_url + SIGNATURE_FILE_SUFFIX;
  return package_url.substr(0, path_end) + SIGNATURE_FILE_SUFFIX + package_url.substr(path_end);
}

PackageCheck package_signature_check(const std::string& package_url,
                                     const std::string& manifest_signature) {
  const std::string key = update_public_key();
  if (key.empty()) return {};
  const std::string signature_text =
      manifest_signature.empty() ? fetch_detached_signature(package_url) : manifest_signature;
  if (signature_text.empty()) throw std::runtime_error(PACKAGE_NOT_SIGNED);
  return [key, signature_text](const std::string& sha256_hex) {
    verify_package_signature(key, sha256_hex, signature_text);
  };
}

void verify_package_signature(const std::string& public_key, const std::string& sha256_hex,
                              const std::string& signature_text) {
  const auto key_der = base64::decode(public_key);
  if (!key_der || !signature::detail::point_from_public_key(*key_der)) {
    throw std::invalid_argument("PANEL_UPDATE_PUBLIC_KEY is not a P-256 public key");
  }
  const auto signature_der = base64::decode(signature_text);
  if (!signature_der || !is_sha256_hex(sha256_hex) ||
      !signature::verify_digest(*key_der, hex_bytes(sha256_hex), *signature_der)) {
    throw std::runtime_error(PACKAGE_SIGNATURE_INVALID);
  }
}

std::string package_signature_text(const signature::SigningKey& key,
                                   const std::string& sha256_hex) {
  if (!is_sha256_hex(sha256_hex)) throw std::invalid_argument("not a SHA-256 in hexadecimal");
  return base64::encode(key.sign_digest(hex_bytes(sha256_hex)));
}

namespace detail {

PublicKeyOverride::PublicKeyOverride(std::string public_key) {
  std::lock_guard<std::mutex> lock(key_mutex());
  overridden_key() = std::move(public_key);
}

PublicKeyOverride::~PublicKeyOverride() {
  std::lock_guard<std::mutex> lock(key_mutex());
  overridden_key().reset();
}

}  // namespace detail

}  // namespace app_updater
