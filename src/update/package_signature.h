// Signed updates: in a build with the maker's public key (PANEL_UPDATE_PUBLIC_KEY) a package is
// accepted only with the maker's ECDSA P-256 signature over it, so that whoever controls the
// web site, its storage or its CDN cannot ship code of their own. The signature is base64 of its
// DER form and signs the package's SHA-256; it comes from the manifest's `signature`, or from
// the detached file beside the package (its address with ".sig" added to the path), which is
// how the bootstrap package of the migration carries it. A build without a key accepts packages
// as before and says so in the log.
#pragma once

#include <string>

#include "support/signature.h"
#include "update/package_download.h"

namespace app_updater {

inline constexpr const char* PACKAGE_NOT_SIGNED = "Пакет обновления не подписан";
inline constexpr const char* PACKAGE_SIGNATURE_INVALID = "Подпись пакета обновления неверна";
inline constexpr const char* SIGNATURE_FILE_SUFFIX = ".sig";
// No signature file is larger; a bigger answer is not one.
inline constexpr std::uint64_t MAX_SIGNATURE_FILE_BYTES = 4096;

// The key packages must be signed with (base64 of its DER); empty: updates are not signed.
std::string update_public_key();

// Logs, in a build without a key, that updates are not signed. Called once per check.
void log_if_updates_unsigned();

// The address of the detached signature of the package at `package_url`.
std::string signature_url_for(const std::string& package_url);

// What a downloaded package must pass in this build: nothing without a key; with one, a valid
// signature: `manifest_signature` when not empty, else the detached file (fetched now). Throws
// PACKAGE_NOT_SIGNED when there is none, or the HTTP client's text when it cannot be fetched;
// the check it returns throws PACKAGE_SIGNATURE_INVALID.
PackageCheck package_signature_check(const std::string& package_url,
                                     const std::string& manifest_signature);

// Throws PACKAGE_SIGNATURE_INVALID unless `signature_text` (base64 of the DER signature) is the
// key's signature over the package whose SHA-256 is `sha256_hex`. Throws std::invalid_argument
// for a key that is not a P-256 public key in base64.
void verify_package_signature(const std::string& public_key, const std::string& sha256_hex,
                              const std::string& signature_text);

// The signature text verify_package_signature accepts: `key`'s signature over the package whose
// SHA-256 is `sha256_hex`, base64 of its DER. What the release tool writes.
std::string package_signature_text(const signature::SigningKey& key, const std::string& sha256_hex);

namespace detail {

// Replaces the build's key (an empty text: a build without a key) while it lives.
class PublicKeyOverride {
 public:
  explicit PublicKeyOverride(std::string public_key);
  ~PublicKeyOverride();
  PublicKeyOverride(const PublicKeyOverride&) = delete;
  PublicKeyOverride& operator=(const PublicKeyOverride&) = delete;
};

}  // namespace detail

}  // namespace app_updater
