// The Windows secret store's limits and where it keeps what the Credential Manager cannot hold.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform::windows::detail {

// The largest credential blob the Credential Manager takes (CRED_MAX_CREDENTIAL_BLOB_SIZE of
// Windows Vista and later: 5 * 512 bytes).
inline constexpr std::size_t kCredentialBlobLimit = 2560;

// The DPAPI-protected file of a value too long for the Credential Manager:
// %APPDATA%\KORVAN-Tavro-Veltrin\secrets\<name>.dpapi.
std::filesystem::path protected_file(const std::string& name);

}  // namespace platform::windows::detail
