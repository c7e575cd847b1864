/*
 * Converts P-256 keys and ECDSA signatures between their DER forms and the raw scalar, point and
 * r-then-s strings that verify_raw, sign_raw and generate_raw work on. Keys are matched against
 * fixed byte prefixes instead of being parsed, so just one encoding of each is accepted.
 * Signatures are parsed strictly, integer by integer. verify_digest and SigningKey check sizes and
 * shapes first, then hand raw values to the detail functions.
 */
#include "support/signature.h"

#include <stdexcept>

namespace signature {

namespace detail {

namespace {

using namespace std::string_view_literals;

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0 unused bits) ...
constexpr std::string_view kPublicKeyPrefix =
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00"sv;
// PrivateKeyInfo { version 0, the same algorithm, OCTET STRING ECPrivateKey { version 1,
// OCTET STRING d ...
constexpr std::string_view kPrivateKeyPrefix =
    "\x30\x81\x87\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce"
    "\x3d\x03\x01\x07\x04\x6d\x30\x6b\x02\x01\x01\x04\x20"sv;
// ... [1] BIT STRING publicKey } }
constexpr std::string_view kPrivateKeyMiddle = "\xa1\x44\x03\x42\x00"sv;

constexpr std::size_t kHalf = RAW_SIGNATURE_BYTES / 2;

// One minimal DER INTEGER holding a positive number of at most 32 bytes, padded to 32 bytes.
std::optional<std::string> read_integer(std::string_view& der) {
  if (der.size() < 3 || der[0] != 0x02) return std::nullopt;
  const std::size_t length = static_cast<unsigned char>(der[1]);
  // One byte more than kHalf is allowed, for the zero that DER puts before a number whose top bit
  // is set.
  if (length == 0 || length > kHalf + 1 || der.size() < 2 + length) return std::nullopt;
  std::string_view value = der.substr(2, length);
  der.remove_prefix(2 + length);
  if (static_cast<unsigned char>(value[0]) & 0x80) return std::nullopt;  // negative
  if (value[0] == 0) {
    if (value.size() == 1) return std::nullopt;  // zero is never a valid r or s
    if (!(static_cast<unsigned char>(value[1]) & 0x80)) return std::nullopt;  // not minimal
    value.remove_prefix(1);
  }
  // Catches a value of kHalf + 1 bytes that had no leading zero to drop.
  if (value.size() > kHalf) return std::nullopt;
  // Left padding keeps the number's value: 31 bytes gain one zero in front, so r and s each fill
  // exactly half of the raw signature.
  return std::string(kHalf - value.size(), '\0') + std::string(value);
}

// Inverse of read_integer for a non-empty value. The bytes 00 00 80 lose both zeros, gain one back
// because 80 has its top bit set, and become 02 02 00 80.
std::string integer_der(std::string_view value) {
  while (value.size() > 1 && value[0] == 0) value.remove_prefix(1);
  std::string body(value);
  if (static_cast<unsigned char>(body[0]) & 0x80) body.insert(body.begin(), '\0');
  return std::string{'\x02', static_cast<char>(body.size())} + body;
}

}  // namespace

std::optional<std::string> point_from_public_key(std::string_view der) {
  // The size is compared first, which keeps the index of the 0x04 byte, the mark of an
  // uncompressed point, in range.
  if (der.size() != kPublicKeyPrefix.size() + POINT_BYTES ||
      der.substr(0, kPublicKeyPrefix.size()) != kPublicKeyPrefix ||
      der[kPublicKeyPrefix.size()] != 0x04) {
    return std::nullopt;
  }
  // The returned point still starts with its 0x04 byte, so public_key_from_point can simply put
  // the prefix back.
  return std::string(der.substr(kPublicKeyPrefix.size()));
}

std::string public_key_from_point(std::string_view point) {
  return std::string(kPublicKeyPrefix) + std::string(point);
}

std::optional<std::string> raw_from_der(std::string_view der) {
  if (der.size() < 2 || der[0] != 0x30) return std::nullopt;
  const std::size_t length = static_cast<unsigned char>(der[1]);
  // Only the one-byte length form is taken: two integers of at most 35 bytes each make 70, below
  // 0x80. The exact size match refuses trailing bytes.
  if (length >= 0x80 || der.size() != 2 + length) return std::nullopt;
  der.remove_prefix(2);
  const auto r = read_integer(der);
  if (!r) return std::nullopt;
  const auto s = read_integer(der);
  // Bytes left over inside the sequence after s also make the signature invalid.
  if (!s || !der.empty()) return std::nullopt;
  return *r + *s;
}

std::string der_from_raw(std::string_view raw) {
  const std::string body = integer_der(raw.substr(0, kHalf)) + integer_der(raw.substr(kHalf));
  // With halves of 32 bytes the body is at most 70 bytes, so one length byte is enough.
  return std::string{'\x30', static_cast<char>(body.size())} + body;
}

}  // namespace detail

// A malformed key or digest is the caller's error and throws, whereas a malformed signature simply
// gives false, like one that does not match.
bool verify_digest(std::string_view public_key_der, std::string_view digest,
                   std::string_view signature_der) {
  const auto point = detail::point_from_public_key(public_key_der);
  if (!point) throw std::invalid_argument("not a P-256 public key");
  if (digest.size() != DIGEST_BYTES) throw std::invalid_argument("not a SHA-256 digest");
  const auto raw = detail::raw_from_der(signature_der);
  return raw && detail::verify_raw(*point, digest, *raw);
}

SigningKey::SigningKey(std::string scalar, std::string point)
    : scalar_(std::move(scalar)), point_(std::move(point)) {}

SigningKey SigningKey::generate() {
  std::string scalar;
  std::string point;
  detail::generate_raw(scalar, point);
  return SigningKey(std::move(scalar), std::move(point));
}

SigningKey SigningKey::from_private_der(std::string_view der) {
  // The layout is prefix, scalar, middle, point, each of fixed size, so the scalar and the point
  // are cut out by offset. private_der writes the same layout, and its output can be read back
  // here.
  const std::size_t middle_at = detail::kPrivateKeyPrefix.size() + detail::SCALAR_BYTES;
  if (der.size() != middle_at + detail::kPrivateKeyMiddle.size() + detail::POINT_BYTES ||
      der.substr(0, detail::kPrivateKeyPrefix.size()) != detail::kPrivateKeyPrefix ||
      der.substr(middle_at, detail::kPrivateKeyMiddle.size()) != detail::kPrivateKeyMiddle ||
      der[middle_at + detail::kPrivateKeyMiddle.size()] != 0x04) {
    throw std::invalid_argument("not a P-256 private key in PKCS#8 form with its public key");
  }
  return SigningKey(std::string(der.substr(detail::kPrivateKeyPrefix.size(), detail::SCALAR_BYTES)),
                    std::string(der.substr(middle_at + detail::kPrivateKeyMiddle.size())));
}

std::string SigningKey::private_der() const {
  return std::string(detail::kPrivateKeyPrefix) + scalar_ + std::string(detail::kPrivateKeyMiddle) +
         point_;
}

std::string SigningKey::public_key_der() const {
  return detail::public_key_from_point(point_);
}

std::string SigningKey::sign_digest(std::string_view digest) const {
  if (digest.size() != DIGEST_BYTES) throw std::invalid_argument("not a SHA-256 digest");
  // sign_raw yields r and s at fixed width; der_from_raw turns them into the form verify_digest
  // reads.
  return detail::der_from_raw(detail::sign_raw(scalar_, point_, digest));
}

}  // namespace signature
