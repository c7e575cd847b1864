// Signed updates: in a build with the maker's public key (PANEL_UPDATE_PUBLIC_KEY) a package is
// accepted only with the maker's ECDSA P-256 signature over its statement (update/
// update_statement): this build's system, the package's type, its version and its SHA-256, so
// that whoever controls the web site, its storage or its CDN can ship neither code of their own
// nor an old package as a new one. The signature comes from the manifest's
// `statement_signature`, or from the statement file beside the package (its address with
// ".statement.json" added to the path: {"version", "statement_signature"}), which is how the
// bootstrap package of the migration carries it. The manifest's older `signature` (over the
// package's bytes alone, for panels before statements) no longer suffices. A build without a key
// accepts packages as before and says so in the log and in its answers (`updates_signed`).
#pragma once

#include <string>

#include "support/signature.h"
#include "support/values.h"
#include "update/package_download.h"

namespace app_updater {

inline constexpr const char* PACKAGE_NOT_SIGNED = "Пакет обновления не подписан";
inline constexpr const char* PACKAGE_SIGNATURE_INVALID = "Подпись пакета обновления неверна";
// Signed only as panels before statements check it, or a statement file of another version.
inline constexpr const char* PACKAGE_VERSION_NOT_SIGNED =
    "Подпись пакета обновления не подтверждает его версию";
// The bootstrap package states a version older than the running panel.
inline constexpr const char* PACKAGE_OLDER_THAN_PANEL =
    "Пакет обновления старее этой версии панели";
inline constexpr const char* SIGNATURE_FILE_SUFFIX = ".sig";
inline constexpr const char* STATEMENT_FILE_SUFFIX = ".statement.json";
// No signature or statement file is larger; a bigger answer is not one.
inline constexpr std::uint64_t MAX_SIGNATURE_FILE_BYTES = 4096;

// The key packages must be signed with (base64 of its DER); empty: updates are not signed.
std::string update_public_key();

// Whether this build installs only packages the maker signed (it holds a key).
bool updates_signed();

// Logs, in a build without a key, that updates are not signed. Called once per check.
void log_if_updates_unsigned();

// The address of the file `suffix` names beside the package at `package_url` (the suffix goes at
// the end of the path, before any query).
std::string detached_url_for(const std::string& package_url, const std::string& suffix);

// What a package offered by the (validated) manifest must pass in this build: nothing without a
// key; with one, the maker's signature over the statement of this build's system, the manifest's
// package_type and version, and the SHA-256 of the bytes downloaded. The signature is the
// manifest's `statement_signature`, else the statement file beside the package (fetched now,
// before the package). Throws PACKAGE_NOT_SIGNED when there is none, PACKAGE_VERSION_NOT_SIGNED
// when there is only the older `signature` or the statement file names another version, or the
// HTTP client's text when the file cannot be fetched; the check it returns throws
// PACKAGE_SIGNATURE_INVALID.
PackageCheck package_signature_check(const Json& manifest);

// The same for the migration's bootstrap package, which has no manifest: its statement file
// gives the version, which must not be older than the running panel's (PACKAGE_OLDER_THAN_PANEL);
// the type is zip.
PackageCheck bootstrap_signature_check(const std::string& bootstrap_url);

// The older signature, over the package's bytes alone, still written for panels before
// statements. Throws PACKAGE_SIGNATURE_INVALID unless `signature_text` (base64 of the DER
// signature) is the key's signature over the package whose SHA-256 is `sha256_hex`. Throws
// std::invalid_argument for a key that is not a P-256 public key in base64.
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
