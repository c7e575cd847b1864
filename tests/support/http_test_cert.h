// A throw-away self-signed certificate for 127.0.0.1 and localhost, made with OpenSSL for
// HTTPS tests on the loopback address: the fake server serves it, and the client trusts it by
// naming cert_file as its extra certificate authority.
#pragma once

#include <filesystem>

namespace test_support {

struct TestCertificate {
  std::filesystem::path cert_file;  // PEM certificate, also the CA file to trust
  std::filesystem::path key_file;   // PEM private key
};

// Writes a fresh certificate and key into `folder` (created if missing). Throws on failure.
TestCertificate make_test_certificate(const std::filesystem::path& folder);

}  // namespace test_support
