/*
 * Carries out P-256 key generation, signing and verification on Windows BCrypt. A key crosses into
 * the library as a blob of header, X, Y and, for signing, d, built afresh for each call and
 * released when the call ends. The callers' points start with a 0x04 byte that the blob lacks, so
 * it is dropped on import and put back on export. Signatures need no conversion, because BCrypt
 * itself works with r and s as 64 plain bytes. All calls share one provider handle, opened on
 * first use.
 */
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/signature.h"

namespace signature::detail {

namespace {

constexpr ULONG kCoordinateBytes = 32;

// The status goes into the message as eight hex digits, so 0xC000000D ends it with "(0xc000000d)";
// with the terminator that takes 9 of the 16 bytes.
[[noreturn]] void fail(const char* step, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(status));
  throw std::runtime_error(std::string("ECDSA P-256: ") + step + " (0x" + code + ")");
}

// Opened once and kept for the life of the process; a provider handle serves any thread.
BCRYPT_ALG_HANDLE ecdsa_provider() {
  // Initialisation of a local static is thread-safe, and if the lambda throws, the next call tries
  // to open the provider again.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    const NTSTATUS status =
        BCryptOpenAlgorithmProvider(&opened, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) fail("cannot open the provider", status);
    return opened;
  }();
  return provider;
}

// Owns one key handle and destroys it at the end of the scope. Copies are forbidden, since two
// owners would destroy the same handle twice.
class Key {
 public:
  // From a BCRYPT_ECCKEY_BLOB: the header, X, Y and, for a private blob, d.
  Key(const std::vector<unsigned char>& blob, LPCWSTR type) {
    const NTSTATUS status =
        BCryptImportKeyPair(ecdsa_provider(), nullptr, type, &handle_,
                            const_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0);
    // A failed import leaves a null handle and does not throw, so each user must test get():
    // verify_raw answers false, sign_raw throws.
    if (!BCRYPT_SUCCESS(status)) handle_ = nullptr;
  }
  explicit Key(BCRYPT_KEY_HANDLE handle) : handle_(handle) {}
  ~Key() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// The header is two 4-byte fields, so a public blob has 8 + 64 = 72 bytes and a private one 8 + 96
// = 104. The point must not be empty, because its first byte is skipped unchecked; an empty scalar
// adds nothing.
std::vector<unsigned char> key_blob(ULONG magic, std::string_view point, std::string_view scalar) {
  BCRYPT_ECCKEY_BLOB header{magic, kCoordinateBytes};
  std::vector<unsigned char> blob(sizeof header);
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), point.begin() + 1, point.end());  // X and Y, without the 0x04
  blob.insert(blob.end(), scalar.begin(), scalar.end());
  return blob;
}

// BCrypt declares its input buffers as non-const pointers although it only reads them, hence the
// cast.
PUCHAR input(std::string_view bytes) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
}

}  // namespace

bool verify_raw(std::string_view point, std::string_view digest, std::string_view raw_signature) {
  const Key key(key_blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, point, {}), BCRYPT_ECCPUBLIC_BLOB);
  if (key.get() == nullptr) return false;  // a point off the curve verifies nothing
  // Any failure status counts as "not verified", whether the signature is wrong or the call itself
  // failed.
  return BCRYPT_SUCCESS(
      BCryptVerifySignature(key.get(), nullptr, input(digest), static_cast<ULONG>(digest.size()),
                            input(raw_signature), static_cast<ULONG>(raw_signature.size()), 0));
}

void generate_raw(std::string& scalar, std::string& point) {
  BCRYPT_KEY_HANDLE handle = nullptr;
  NTSTATUS status = BCryptGenerateKeyPair(ecdsa_provider(), &handle, 256, 0);
  if (!BCRYPT_SUCCESS(status)) fail("cannot make a key", status);
  // From here the handle has an owner, so the throws below still destroy it.
  const Key key(handle);
  // BCrypt makes a generated key usable, and exportable, only once it is finalized.
  status = BCryptFinalizeKeyPair(key.get(), 0);
  if (!BCRYPT_SUCCESS(status)) fail("cannot make a key", status);
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateBytes);
  ULONG length = 0;
  status = BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                           static_cast<ULONG>(blob.size()), &length, 0);
  // The offsets below rely on X, Y and d filling 32 bytes each, so the export must be exactly 104
  // bytes.
  if (!BCRYPT_SUCCESS(status) || length != blob.size()) fail("cannot read the new key", status);
  const char* values = reinterpret_cast<const char*>(blob.data()) + sizeof(BCRYPT_ECCKEY_BLOB);
  // X and Y are the first 64 bytes after the header, and d is the 32 bytes that follow.
  point = std::string(1, '\x04') + std::string(values, 2 * kCoordinateBytes);
  scalar.assign(values + 2 * kCoordinateBytes, kCoordinateBytes);
}

std::string sign_raw(std::string_view scalar, std::string_view point, std::string_view digest) {
  const Key key(key_blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, point, scalar), BCRYPT_ECCPRIVATE_BLOB);
  if (key.get() == nullptr) throw std::runtime_error("ECDSA P-256: not a key on the curve");
  std::string raw(RAW_SIGNATURE_BYTES, '\0');
  ULONG length = 0;
  const NTSTATUS status = BCryptSignHash(
      key.get(), nullptr, input(digest), static_cast<ULONG>(digest.size()),
      reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()), &length, 0);
  if (!BCRYPT_SUCCESS(status) || length != RAW_SIGNATURE_BYTES) fail("cannot sign", status);
  return raw;
}

}  // namespace signature::detail
