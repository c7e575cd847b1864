// Per-user protected storage for the panel's two tokens.
#pragma once

#include <optional>
#include <string>

#include "platform/service.h"

namespace platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored value, or nothing when none is stored (or the store cannot be reached).
  virtual std::optional<std::string> load(const std::string& name) = 0;
  // Stores the value; an empty value removes the stored one. Never prompts the user.
  virtual void store(const std::string& name, const std::string& value) = 0;
};

template <>
SecretStore& make_default<SecretStore>();

inline SecretStore& secret_store() { return get<SecretStore>(); }

}  // namespace platform
