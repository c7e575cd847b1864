// ECDSA P-256 on the system's library (OpenSSL | BCrypt): what the openssl command makes is
// understood, and only a signature by the key over the very digest verifies.
#include "support/signature.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/base64.h"
#include "support/sha256.h"

namespace {

// Made once with the openssl command line:
//   openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem
//   printf 'KORVAN update signature test vector\n' > msg
//   openssl dgst -sha256 -sign k.pem -out msg.sig msg
constexpr const char* kOpensslPrivateKey =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQglGbiSFTp0sXhcIpndsR3PrZeFesLAjZ2nocfmNlltn2h"
    "RANCAAS8af5WEtVjRXLBQwys4Amv1eXGA4802DezEwm66aNTO6IGr66tkkul1sFZJub8Rn/6Qlj+qRY852uYPHoiAlxK";
constexpr const char* kOpensslPublicKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEvGn+VhLVY0VywUMMrOAJr9XlxgOPNNg3sxMJuumjUzuiBq+"
    "urZJLpdbBWSbm"
    "/EZ/+kJY/qkWPOdrmDx6IgJcSg==";
// The trailing newline belongs to the signed bytes, because printf wrote it into the file that
// openssl hashed. Without it the digest differs and the signature below no longer matches.
constexpr const char* kOpensslMessage = "KORVAN update signature test vector\n";
constexpr const char* kOpensslSignature =
    "MEUCIQC895F29lGpGDefme5KxHpW715KO1Zcqs+p8gaSgCA7MAIgMglla2D1GwP0a7BhKRteKnWyoAQ9gbbUBGCC9Tn7"
    "vqo=";

// Gives the raw bytes of a base64 constant in a std::string. A mistyped constant throws here, so
// it is not mistaken for a key or signature that the library refused.
std::string decoded(const char* text) {
  const auto bytes = base64::decode(text);
  if (!bytes) throw std::invalid_argument("test constant is not base64");
  return *bytes;
}

// The signature functions take the 32 raw bytes of a SHA-256 digest, while bytes_hex gives 64 hex
// digits. Each step turns two digits into one byte: "ff" becomes 255 and is stored as the char
// with those bits.
std::string digest_of(const std::string& message) {
  const std::string hex = sha256::bytes_hex(message);
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(Signature, WhatTheOpensslCommandMakesIsUnderstood) {
  const std::string digest = digest_of(kOpensslMessage);
  EXPECT_TRUE(
      signature::verify_digest(decoded(kOpensslPublicKey), digest, decoded(kOpensslSignature)));

  // Its private key file signs here too, and the signature verifies with its public key.
  const auto key = signature::SigningKey::from_private_der(decoded(kOpensslPrivateKey));
  // Both encodings are compared byte for byte: importing a key and exporting it again must give
  // exactly the DER that openssl wrote, not merely an equivalent key.
  EXPECT_EQ(key.public_key_der(), decoded(kOpensslPublicKey));
  EXPECT_EQ(key.private_der(), decoded(kOpensslPrivateKey));
  // The new signature is verified and not compared with kOpensslSignature, since ECDSA normally
  // takes a fresh random number for each signature and two valid ones over the same digest differ.
  EXPECT_TRUE(signature::verify_digest(key.public_key_der(), digest, key.sign_digest(digest)));
}

TEST(Signature, OnlyTheKeysSignatureOverTheSameDigestVerifies) {
  const auto key = signature::SigningKey::generate();
  const auto other = signature::SigningKey::generate();
  EXPECT_NE(key.public_key_der(), other.public_key_der());
  const std::string digest = digest_of("package");
  const std::string good = key.sign_digest(digest);
  // Stops the test if the untouched signature fails, because the refusals below would then prove
  // nothing.
  ASSERT_TRUE(signature::verify_digest(key.public_key_der(), digest, good));

  std::string flipped = good;
  // A DER signature starts with four header bytes: the sequence tag and length, then the tag and
  // length of r. Index 10 therefore lies inside r, and the flip changes a number while the DER
  // stays well formed.
  flipped[10] ^= 0x01;
  std::string padded = good;  // r with a needless leading zero: not the one DER form
  // The zero goes in at offset 4, the first byte of r. The sequence length at index 1 and the
  // length of r at index 3 must both grow by one to match, for example 0x44 to 0x45 and 0x20 to
  // 0x21. Both numbers keep their values, so only a strict DER check can tell this signature from
  // the good one.
  padded.insert(4, 1, '\0');
  padded[1] = static_cast<char>(padded[1] + 1);
  padded[3] = static_cast<char>(padded[3] + 1);
  struct Case {
    const char* what;
    std::string public_key;
    std::string digest;
    std::string signature;
  };
  // Each row departs from the accepted combination in one respect. Adding '\0' to a std::string
  // appends a real zero byte, and the 64 bytes of 0x11 have the size of r and s written as two
  // plain 32-byte numbers.
  const Case cases[] = {
      {"another key", other.public_key_der(), digest, good},
      {"another digest", key.public_key_der(), digest_of("other package"), good},
      {"a changed bit", key.public_key_der(), digest, flipped},
      {"another key's signature", key.public_key_der(), digest, other.sign_digest(digest)},
      {"a byte after the DER", key.public_key_der(), digest, good + '\0'},
      {"a non-minimal integer", key.public_key_der(), digest, padded},
      {"r and s without DER", key.public_key_der(), digest, std::string(64, '\x11')},
      {"nothing", key.public_key_der(), digest, ""},
  };
  for (const Case& c : cases) {
    // A bad signature is an answer of false and not an exception, even when it is not DER at all;
    // a throw would fail the test.
    EXPECT_FALSE(signature::verify_digest(c.public_key, c.digest, c.signature)) << c.what;
  }
}

// Separates two kinds of refusal: a key or digest of the wrong form throws invalid_argument, while
// a public key of the right form that cannot have made the signature gives false.
TEST(Signature, KeysInOtherFormsAreRefused) {
  const auto key = signature::SigningKey::generate();
  const std::string digest = digest_of("package");
  const std::string public_key = key.public_key_der();
  EXPECT_THROW(signature::verify_digest(public_key.substr(1), digest, key.sign_digest(digest)),
               std::invalid_argument);
  // Dropping one byte leaves 31, which is not the length of a SHA-256 digest.
  EXPECT_THROW(signature::verify_digest(public_key, digest.substr(1), key.sign_digest(digest)),
               std::invalid_argument);
  std::string private_key = key.private_der();
  private_key[8] ^= 0x01;  // another algorithm
  EXPECT_THROW(signature::SigningKey::from_private_der(private_key), std::invalid_argument);
  // A point that is not on the curve verifies nothing.
  std::string off_curve = public_key;
  // The encoded key ends with the y coordinate of its point. Changing the lowest bit of y keeps
  // the length and the DER header, so the key passes as well formed and fails only as a point.
  off_curve.back() ^= 0x01;
  EXPECT_FALSE(signature::verify_digest(off_curve, digest, key.sign_digest(digest)));
}

TEST(Base64, EncodesAndDecodesTheStandardForm) {
  // The last pair gives its length explicitly, because its third byte is zero and a plain literal
  // would end there. Three bytes make four characters without padding; one or two bytes need "=="
  // or "=".
  const std::pair<std::string, std::string> pairs[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {std::string("\xff\xfe\0", 3), "//4A"}};
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(base64::encode(bytes), text);
    EXPECT_EQ(base64::decode(text), bytes);
  }
  EXPECT_EQ(base64::decode("Zm9v\r\n Zg=="), "foof") << "line breaks and blanks are skipped";
  // In turn: a group cut short, data after the padding, too much padding, the two characters of
  // the URL alphabet ('-' and '_'), and a letter after a padding sign.
  for (const char* bad : {"Zg=", "Zg==Zg==", "Z===", "Zm9-", "Zm9v_w==", "Zg=a"}) {
    EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
  }
}

}  // namespace
