// The private key file: PEM of the PKCS#8 form, the same file `openssl genpkey -algorithm EC
// -pkeyopt ec_paramgen_curve:P-256` writes, so either tool can make or use it.
#pragma once

#include <filesystem>
#include <string>

#include "support/signature.h"

namespace release_tool {

// Writes a new file readable by its owner only; refuses to replace an existing one.
void write_private_key(const std::filesystem::path& path, const signature::SigningKey& key);
signature::SigningKey read_private_key(const std::filesystem::path& path);

// The public key as PANEL_UPDATE_PUBLIC_KEY takes it: base64 of its DER, one line.
std::string public_key_text(const signature::SigningKey& key);

}  // namespace release_tool
