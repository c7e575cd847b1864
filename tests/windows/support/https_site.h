// The loopback https sites that scripts/test-windows runs on the Linux side for the Windows
// tests: one whose certificate authority the tests may trust in the Wine prefix, one whose
// authority nothing trusts. Both name localhost and serve the files of one folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace https_site {

struct Sites {
  int port = 0;                     // the site of the run's own authority
  int untrusted_port = 0;           // the site of an authority that nothing trusts
  std::filesystem::path authority;  // PEM file of the run's own authority
  std::filesystem::path root;       // the folder both sites serve
};

// The sites' facts from the harness's environment; nullopt when started outside it.
std::optional<Sites> from_environment();

// What a test that needs the sites gives as its reason to skip.
inline constexpr const char* kSkipReason =
    "needs the loopback https sites of scripts/test-windows (KORVAN_WINE_HTTPS_* variables)";

// Adds the certificate authority in a PEM file to the current user's Root store (replacing an
// equal one). Throws std::runtime_error naming the file and the failing step.
void trust_authority(const std::filesystem::path& pem_file);

}  // namespace https_site
