// Windows: the panel's tokens as generic credentials of the current user in the Credential
// Manager ("KORVAN Tavro Veltrin/<name>"), kept for the user's logon session and later ones,
// protected by the system with the user's logon secret. Nothing is ever written in the clear.
#include <windows.h>

#include <wincred.h>

#include "platform/secret_store.h"
#include "support/logging.h"
#include "support/utf16.h"

namespace platform {

namespace {

std::wstring target_name(const std::string& name) {
  return utf16::from_utf8("KORVAN Tavro Veltrin/" + name);
}

class WindowsSecretStore final : public SecretStore {
 public:
  std::optional<std::string> load(const std::string& name) override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target_name(name).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD code = GetLastError();
      if (code != ERROR_NOT_FOUND) {
        logging::get("secret_store")
            .warn("cannot read the stored {}: {}", name, utf16::error_text(code));
      }
      return std::nullopt;
    }
    std::string value(reinterpret_cast<const char*>(credential->CredentialBlob),
                      credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return value;
  }

  void store(const std::string& name, const std::string& value) override {
    const std::wstring target = target_name(name);
    if (value.empty()) {
      if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND) {
        throw std::runtime_error("cannot remove the stored " + name + ": " +
                                 utf16::error_text(GetLastError()));
      }
      return;
    }
    std::wstring user = L"KORVAN Tavro Veltrin";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(value.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    if (!CredWriteW(&credential, 0)) {
      throw std::runtime_error("cannot store the " + name + ": " +
                               utf16::error_text(GetLastError()));
    }
  }
};

}  // namespace

template <>
SecretStore& make_default<SecretStore>() {
  static auto* instance = new WindowsSecretStore();
  return *instance;
}

}  // namespace platform
