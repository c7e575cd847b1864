/*
 * Reads the addresses and files of the loopback sites from the environment, and puts their
 * certificate authority into the current user's Root store so that Windows https clients accept
 * the site that uses it. A test first asks for the sites and skips when there are none, then
 * passes the authority's path on. The certificate goes from PEM text to DER bytes to the store,
 * and a failing Windows call ends in an exception that carries its error text.
 */
#include "windows/support/https_site.h"

#include <windows.h>

#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "support/environment.h"
#include "support/path_text.h"
#include "support/utf16.h"

namespace https_site {

namespace {

// A variable set to an empty text counts as unset, so callers test for one condition only.
std::optional<std::string> variable(const char* name) {
  auto value = environment::get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Sites> from_environment() {
  const auto port = variable("KORVAN_WINE_HTTPS_PORT");
  const auto untrusted = variable("KORVAN_WINE_HTTPS_UNTRUSTED_PORT");
  const auto authority = variable("KORVAN_WINE_HTTPS_CA");
  const auto root = variable("KORVAN_WINE_HTTPS_ROOT");
  // All four or nothing: a partly set environment is treated like none. A port that is not a
  // number makes std::stoi throw instead.
  if (!port || !untrusted || !authority || !root) return std::nullopt;
  return Sites{std::stoi(*port), std::stoi(*untrusted), text_path(*authority), text_path(*root)};
}

void trust_authority(const std::filesystem::path& pem_file) {
  // Reads GetLastError at the moment it is called, so it has to follow the failing step directly.
  const auto failed = [&pem_file](const std::string& step) {
    return std::runtime_error("trusting the certificate authority " + path_text(pem_file) + ": " +
                              step + " failed: " + utf16::error_text(GetLastError()));
  };
  std::ifstream in(pem_file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path_text(pem_file));
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  DWORD size = 0;
  // The first call has no buffer and only reports the size needed.
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    throw failed("decoding the PEM text");
  }
  std::vector<BYTE> der(size);
  // Here size goes in as the capacity and comes back as the number of bytes written, which is what
  // the store is given below.
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    throw failed("decoding the PEM text");
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) throw failed("opening the current user's Root store");
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  // Kept before the store is closed, because CertCloseStore may change the last error; it is put
  // back for failed() to read.
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    SetLastError(error);
    throw failed("adding it to the current user's Root store");
  }
}

}  // namespace https_site
