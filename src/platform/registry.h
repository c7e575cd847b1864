// The current user's registry hive (HKEY_CURRENT_USER): keys by their path below the hive,
// values by name ("" is the key's default value).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/service.h"

namespace platform {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;

// Value types as Windows numbers them.
enum class RegType : std::uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

struct RegValue {
  RegType type = RegType::Sz;
  // The value's data in text form: the text of a string type, the decimal digits of a number,
  // the raw bytes of binary data.
  std::string data;
};

// A failed registry call: the system's error code with its text.
class RegistryError : public std::runtime_error {
 public:
  RegistryError(std::uint32_t code, const std::string& text)
      : std::runtime_error(text), code_(code) {}
  std::uint32_t code() const { return code_; }
  bool not_found() const { return code_ == kErrorFileNotFound; }

 private:
  std::uint32_t code_;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Creates the key and any missing parents, or opens an existing one (RegCreateKeyExW).
  virtual void create_key(const std::string& key) = 0;
  // Sets a value in an existing key; a missing key fails with kErrorFileNotFound.
  virtual void set_value(const std::string& key, const std::string& name,
                         const RegValue& value) = 0;
  // A missing key or value fails with kErrorFileNotFound.
  virtual RegValue query_value(const std::string& key, const std::string& name) = 0;
  virtual void delete_value(const std::string& key, const std::string& name) = 0;
};

template <>
Registry& make_default<Registry>();

inline Registry& registry() {
  return get<Registry>();
}

}  // namespace platform
