// ECDSA on the curve P-256 with SHA-256, on the system's library (OpenSSL | BCrypt). Keys and
// signatures come and go in their standard DER forms, the ones the openssl command writes:
//   public key   SubjectPublicKeyInfo of an uncompressed P-256 point, 91 bytes
//                (the body of `openssl pkey -pubout`'s PEM)
//   private key  PKCS#8 PrivateKeyInfo holding the ECPrivateKey with its public key, 138 bytes
//                (the body of `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256`)
//   signature    ECDSA-Sig-Value, SEQUENCE { INTEGER r, INTEGER s }, at most 72 bytes
//                (`openssl dgst -sha256 -sign`)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace signature {

inline constexpr std::size_t DIGEST_BYTES = 32;

// Whether `signature_der` is the key's signature over the message whose SHA-256 is `digest`.
// False for a signature in any other form. Throws std::invalid_argument for a public key in
// another form or a digest that is not DIGEST_BYTES long.
bool verify_digest(std::string_view public_key_der, std::string_view digest,
                   std::string_view signature_der);

// A private key in memory: what the release tool and the tests sign with.
class SigningKey {
 public:
  static SigningKey generate();
  // Throws std::invalid_argument for a key in another form.
  static SigningKey from_private_der(std::string_view der);

  std::string private_der() const;
  std::string public_key_der() const;
  // A DER signature over the message whose SHA-256 is `digest`.
  std::string sign_digest(std::string_view digest) const;

 private:
  SigningKey(std::string scalar, std::string point);
  std::string scalar_;  // d, 32 bytes big-endian
  std::string point_;   // 0x04, X, Y: 65 bytes
};

namespace detail {

inline constexpr std::size_t SCALAR_BYTES = 32;
inline constexpr std::size_t POINT_BYTES = 65;          // uncompressed: 0x04, X, Y
inline constexpr std::size_t RAW_SIGNATURE_BYTES = 64;  // r, s, 32 bytes each

// The DER forms and the raw values the libraries take.
std::optional<std::string> point_from_public_key(std::string_view der);
std::string public_key_from_point(std::string_view point);
// r and s, each padded to 32 bytes; nothing unless the DER is minimal and both are in range.
std::optional<std::string> raw_from_der(std::string_view der);
std::string der_from_raw(std::string_view raw);

// Per library.
bool verify_raw(std::string_view point, std::string_view digest, std::string_view raw_signature);
void generate_raw(std::string& scalar, std::string& point);
std::string sign_raw(std::string_view scalar, std::string_view point, std::string_view digest);

}  // namespace detail

}  // namespace signature
