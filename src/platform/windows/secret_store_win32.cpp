// Windows: the panel's tokens as generic credentials of the current user in the Credential
// Manager ("KORVAN Tavro Veltrin/<name>"), kept for the user's logon session and later ones,
// protected by the system with the user's logon secret. The Credential Manager takes at most
// 2,560 bytes per credential; a longer value (a session token can grow) is encrypted with DPAPI
// for the current user and kept as a file in the per-user data folder instead. Nothing is ever
// written in the clear, and a value the Credential Manager refuses goes to the file.
#include "platform/windows/secret_store_win32.h"

#include <windows.h>

#include <dpapi.h>
#include <shlobj.h>
#include <wincred.h>

#include <mutex>
#include <stdexcept>

#include "platform/secret_store.h"
#include "support/environment.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/utf16.h"

namespace platform {

namespace windows {

namespace {

namespace fs = std::filesystem;

spdlog::logger& log() {
  return logging::get("secret_store");
}

std::wstring target_name(const std::string& name) {
  return utf16::from_utf8("KORVAN Tavro Veltrin/" + name);
}

// Ties a protected file to its name: a file copied over another name does not decrypt.
std::string entropy_of(const std::string& name) {
  return "KORVAN Tavro Veltrin/" + name;
}

std::string protect(const std::string& name, const std::string& value) {
  std::string salt = entropy_of(name);
  DATA_BLOB in{static_cast<DWORD>(value.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(value.data()))};
  DATA_BLOB entropy{static_cast<DWORD>(salt.size()), reinterpret_cast<BYTE*>(salt.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"KORVAN Tavro Veltrin", &entropy, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw std::runtime_error("cannot protect the " + name + ": " +
                             utf16::error_text(GetLastError()));
  }
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

std::optional<std::string> unprotect(const std::string& name, const std::string& sealed) {
  std::string salt = entropy_of(name);
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB entropy{static_cast<DWORD>(salt.size()), reinterpret_cast<BYTE*>(salt.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    log().warn("cannot read the protected {}: {}", name, utf16::error_text(GetLastError()));
    return std::nullopt;
  }
  std::string value(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return value;
}

void remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) throw std::runtime_error("cannot remove " + path_text(file) + ": " + ec.message());
}

class WindowsSecretStore final : public SecretStore {
 public:
  std::optional<std::string> load(const std::string& name) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (auto value = read_credential(name)) return value;
    const fs::path file = detail::protected_file(name);
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    try {
      return unprotect(name, json_file::read_text(file));
    } catch (const std::exception& e) {
      log().warn("cannot read the protected {}: {}", name, e.what());
      return std::nullopt;
    }
  }

  void store(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> lock(lock_);
    const fs::path file = detail::protected_file(name);
    if (value.empty()) {
      delete_credential(name);
      remove_file(file);
      return;
    }
    if (value.size() <= detail::kCredentialBlobLimit) {
      const DWORD refused = write_credential(name, value);
      if (refused == ERROR_SUCCESS) {
        remove_file(file);
        return;
      }
      log().warn("the Credential Manager refused the {} ({}): keeping it protected in a file", name,
                 utf16::error_text(refused));
    }
    // Written before the credential goes, so that one of the two always holds a value.
    fs::create_directories(file.parent_path());
    json_file::write_text_atomic(file, protect(name, value));
    delete_credential(name);
  }

 private:
  static std::optional<std::string> read_credential(const std::string& name) {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_name(name).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD code = GetLastError();
      if (code != ERROR_NOT_FOUND) {
        log().warn("cannot read the stored {}: {}", name, utf16::error_text(code));
      }
      return std::nullopt;
    }
    std::string value(reinterpret_cast<const char*>(credential->CredentialBlob),
                      credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return value;
  }

  // ERROR_SUCCESS, or the refusal's code.
  static DWORD write_credential(const std::string& name, const std::string& value) {
    const std::wstring target = target_name(name);
    std::wstring user = L"KORVAN Tavro Veltrin";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(value.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    return CredWriteW(&credential, 0) ? ERROR_SUCCESS : GetLastError();
  }

  static void delete_credential(const std::string& name) {
    if (!CredDeleteW(target_name(name).c_str(), CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND) {
      throw std::runtime_error("cannot remove the stored " + name + ": " +
                               utf16::error_text(GetLastError()));
    }
  }

  std::mutex lock_;  // a store's credential and file change together
};

}  // namespace

namespace detail {

fs::path protected_file(const std::string& name) {
  fs::path base;
  if (const auto appdata = environment::get("APPDATA"); appdata && !appdata->empty()) {
    base = text_path(*appdata);
  } else {
    PWSTR roaming = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming))) {
      base = fs::path(std::wstring(roaming));
    }
    CoTaskMemFree(roaming);
  }
  return fs::absolute(base) / "KORVAN-Tavro-Veltrin" / "secrets" / text_path(name + ".dpapi");
}

}  // namespace detail

}  // namespace windows

template <>
SecretStore& make_default<SecretStore>() {
  static auto* instance = new windows::WindowsSecretStore();
  return *instance;
}

}  // namespace platform
