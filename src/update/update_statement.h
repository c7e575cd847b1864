// What the maker's signature binds: a short statement naming the system a package is for, how it
// installs, its version and its SHA-256, so that a site in other hands can neither pass an old
// package off as a new one, nor a ZIP off as an executable, nor one system's package off as the
// other's. The statement's bytes are UTF-8 lines, each ending in "\n", in this order:
//
//   korvan-tavro-veltrin-update
//   system=<linux|windows>
//   type=<zip|exe>
//   version=<version: Latin letters, digits, ".", "-", "_">
//   sha256=<64 lower-case hexadecimal digits>
//
// and the signature is ECDSA P-256 with SHA-256 over exactly those bytes (support/signature),
// base64 of its DER, so `printf '…' | openssl dgst -sha256 -sign key.pem | base64 -w0` makes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/signature.h"

namespace app_updater {

inline constexpr const char* STATEMENT_FIRST_LINE = "korvan-tavro-veltrin-update";

struct UpdateStatement {
  std::string system;   // "linux" | "windows"
  std::string type;     // "zip" | "exe"
  std::string version;  // the manifest's version text
  std::string sha256;   // of the package's bytes, lower-case hexadecimal
};

// Whether a version text may stand in a statement (and in file names): not empty, and only
// Latin letters, digits, ".", "-" and "_".
bool is_safe_version_text(std::string_view version);

// The statement's exact bytes. Throws std::invalid_argument naming the first value that is not
// in its form.
std::string statement_bytes(const UpdateStatement& statement);

// `key`'s signature over the statement, base64 of its DER: what the release tool writes.
std::string statement_signature_text(const signature::SigningKey& key,
                                     const UpdateStatement& statement);

// The DER of a P-256 public key given as its base64 setting (PANEL_UPDATE_PUBLIC_KEY). Throws
// std::invalid_argument for anything else.
std::string public_key_der(const std::string& public_key);

// The statement file beside a package (".statement.json"): {"version", "statement_signature"}.
struct StatementFile {
  std::string version;
  std::string signature;
};

// Reads a statement file's text (UTF-8, a leading byte-order mark allowed); nothing when it is
// not a JSON object.
std::optional<StatementFile> statement_file_from_text(std::string_view text);

// Whether `signature_text` (base64 of a DER signature; blanks and line breaks ignored) is the
// key's signature over the statement. False for a statement with a value out of its form and for
// a signature in any other form. Throws std::invalid_argument for a key that is not a P-256
// public key in base64.
bool statement_signed_by(const std::string& public_key, const UpdateStatement& statement,
                         const std::string& signature_text);

}  // namespace app_updater
