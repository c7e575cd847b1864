/*
 * Turns an update statement into one fixed byte form, signs the SHA-256 of those bytes and checks
 * such signatures. Signing and checking both go through statement_bytes, so they agree on the
 * bytes and a value out of its form is never hashed. The signer lets the resulting exception
 * through, while the checker answers false.
 */
#include "update/update_statement.h"

#include <algorithm>
#include <stdexcept>

#include "support/base64.h"
#include "support/hex.h"
#include "support/sha256.h"
#include "support/values.h"

namespace app_updater {

namespace {

bool is_version_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Two digits stand for one byte. Upper-case digits are refused because the text itself is signed:
// "AB" and "ab" name the same byte but would give different statements.
bool is_lower_sha256(const std::string& text) {
  return text.size() == 2 * signature::DIGEST_BYTES &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The SHA-256 of the statement's bytes, which the ECDSA signature signs.
std::string digest_of(std::string_view bytes) {
  // The hexadecimal text is turned back into raw bytes because the signature covers the digest
  // itself, not its spelling.
  return bytes_from_hex(sha256::bytes_hex(bytes));
}

}  // namespace

bool is_safe_version_text(std::string_view version) {
  return !version.empty() && std::all_of(version.begin(), version.end(), is_version_char);
}

std::string statement_bytes(const UpdateStatement& s) {
  if (s.system != "linux" && s.system != "windows") {
    throw std::invalid_argument("system must be linux or windows, not \"" + s.system + "\"");
  }
  if (s.type != "zip" && s.type != "exe") {
    throw std::invalid_argument("type must be zip or exe, not \"" + s.type + "\"");
  }
  // With no line break allowed, a version such as "1.2\ntype=exe" cannot add a line of its own to
  // the statement.
  if (!is_safe_version_text(s.version)) {
    throw std::invalid_argument("version \"" + s.version +
                                "\" is empty or has a character other than A-Z, a-z, 0-9, . - _");
  }
  if (!is_lower_sha256(s.sha256)) {
    throw std::invalid_argument("sha256 must be 64 lower-case hexadecimal digits");
  }
  return std::string(STATEMENT_FIRST_LINE) + "\nsystem=" + s.system + "\ntype=" + s.type +
         "\nversion=" + s.version + "\nsha256=" + s.sha256 + "\n";
}

std::string statement_signature_text(const signature::SigningKey& key,
                                     const UpdateStatement& statement) {
  return base64::encode(key.sign_digest(digest_of(statement_bytes(statement))));
}

std::string public_key_der(const std::string& public_key) {
  const auto key_der = base64::decode(public_key);
  if (!key_der || !signature::detail::point_from_public_key(*key_der)) {
    throw std::invalid_argument("PANEL_UPDATE_PUBLIC_KEY is not a P-256 public key");
  }
  return *key_der;
}

std::optional<StatementFile> statement_file_from_text(std::string_view text) {
  // substr shortens its range to the text, so input under three bytes is compared without
  // throwing.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // With exceptions turned off, malformed text gives a discarded value, which fails the object
  // test below.
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return StatementFile{values::trimmed_text_or_empty(value.value("version", Json())),
                       values::trimmed_text_or_empty(value.value("statement_signature", Json()))};
}

bool statement_signed_by(const std::string& public_key, const UpdateStatement& statement,
                         const std::string& signature_text) {
  // Stays outside the try: a bad key throws the same exception type as a bad statement, and inside
  // it would come back as false.
  const std::string key_der = public_key_der(public_key);
  std::string bytes;
  try {
    bytes = statement_bytes(statement);
  } catch (const std::invalid_argument&) {
    return false;
  }
  const auto signature_der = base64::decode(signature_text);
  return signature_der && signature::verify_digest(key_der, digest_of(bytes), *signature_der);
}

}  // namespace app_updater
