/*
 * Carries out P-256 key generation, signing and verification on OpenSSL's EVP interface. Keys are
 * rebuilt from the raw point and scalar for each call through a parameter list, and smart pointers
 * free the library's objects on every path, throws included. EVP reads and writes signatures in
 * DER while the callers use r and s as 64 plain bytes, so verifying converts to DER first and
 * signing converts back at the end.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <stdexcept>

#include "support/signature.h"

namespace signature::detail {

namespace {

// Turns one of the library's free functions into a deleter type. It holds no data, and unique_ptr
// does not call it for a null pointer.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM, OSSL_PARAM_free>>;

[[noreturn]] void fail(const char* step) {
  throw std::runtime_error(std::string("ECDSA P-256: ") + step);
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// A key from its point, and its private scalar when given.
Pkey make_key(std::string_view point, std::string_view scalar) {
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  // Declared out here because the builder keeps only a reference to the number: it must live until
  // OSSL_PARAM_BLD_to_param has run below.
  Bignum private_value;
  // The size 0 after the curve's name lets the builder measure the string itself.
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                       0) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    fail("cannot describe the key");
  }
  if (!scalar.empty()) {
    // The scalar is read as a big-endian number, the same order generate_raw writes.
    private_value.reset(BN_bin2bn(bytes(scalar), static_cast<int>(scalar.size()), nullptr));
    if (!private_value ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_value.get())) {
      fail("cannot describe the key");
    }
  }
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // The selection must match what was pushed above: the public part alone without a scalar, the
  // whole pair with one.
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key,
                        scalar.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR,
                        params.get()) != 1) {
    fail("not a key on the curve");
  }
  return Pkey(key);
}

}  // namespace

bool verify_raw(std::string_view point, std::string_view digest, std::string_view raw_signature) {
  Pkey key;
  // Only a point that gives no key is turned into false. A failure to set up the verification,
  // further down, still throws.
  try {
    key = make_key(point, {});
  } catch (const std::runtime_error&) {
    return false;  // a point off the curve verifies nothing
  }
  const std::string der = der_from_raw(raw_signature);
  PkeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1) fail("cannot start a verification");
  // The call returns 1 for a match, 0 for a mismatch and may return a negative number for an
  // error, so the test must be for 1 and not for non-zero.
  return EVP_PKEY_verify(context.get(), bytes(der), der.size(), bytes(digest), digest.size()) == 1;
}

void generate_raw(std::string& scalar, std::string& point) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) fail("cannot make a key");
  unsigned char encoded[POINT_BYTES];
  std::size_t length = 0;
  // It must start as null: the library then allocates the number, and the caller has to free it,
  // which `owned` does.
  BIGNUM* private_value = nullptr;
  // The length test insists on the uncompressed form; a compressed point would have only 33 bytes.
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded,
                                      &length) != 1 ||
      length != POINT_BYTES ||
      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &private_value) != 1) {
    fail("cannot read the new key");
  }
  const Bignum owned(private_value);
  unsigned char d[SCALAR_BYTES];
  // Pads with zeros on the left, so a small d keeps its full width: d = 1 becomes 31 zero bytes
  // and 0x01. An unpadded conversion would give a shorter scalar now and then.
  if (BN_bn2binpad(owned.get(), d, SCALAR_BYTES) != static_cast<int>(SCALAR_BYTES)) {
    fail("cannot read the new key");
  }
  // Both results are assigned last, so a failure in the steps above leaves the caller's strings as
  // they were.
  scalar.assign(reinterpret_cast<const char*>(d), SCALAR_BYTES);
  point.assign(reinterpret_cast<const char*>(encoded), POINT_BYTES);
}

std::string sign_raw(std::string_view scalar, std::string_view point, std::string_view digest) {
  const Pkey key = make_key(point, scalar);
  PkeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::size_t length = 0;
  // With a null output the call only reports the most bytes a signature can take, which sizes the
  // buffer below.
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &length, bytes(digest), digest.size()) != 1) {
    fail("cannot start a signature");
  }
  std::string der(length, '\0');
  if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                    bytes(digest), digest.size()) != 1) {
    fail("cannot sign");
  }
  // A DER signature varies in length with the values of r and s. `length` now holds the real size,
  // and without the cut unused zero bytes would follow the DER that raw_from_der reads.
  der.resize(length);
  const auto raw = raw_from_der(der);
  if (!raw) fail("the library's signature is not DER");
  return *raw;
}

}  // namespace signature::detail
