// The current user's hive for simulated Windows: keys and value names compared without regard to
// letter case, as Windows does, with scripted failures for chosen calls.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace platform::testing {

enum class RegCall { CreateKey, SetValue, QueryValue, DeleteValue };

class MemoryRegistry : public Registry {
 public:
  // The next `times` calls of kind `call` on `key` fail with `code`.
  void fail(RegCall call, const std::string& key, std::uint32_t code = kErrorAccessDenied,
            int times = 1);

  // Direct access for arranging and checking a test, outside the recorded calls.
  void put(const std::string& key, const std::string& name, const RegValue& value);
  std::optional<RegValue> value(const std::string& key, const std::string& name) const;
  bool has_key(const std::string& key) const;
  // Number of set_value calls so far.
  int writes() const;

  void create_key(const std::string& key) override;
  void set_value(const std::string& key, const std::string& name, const RegValue& value) override;
  RegValue query_value(const std::string& key, const std::string& name) override;
  void delete_value(const std::string& key, const std::string& name) override;

 private:
  struct Failure {
    RegCall call;
    std::string key;
    std::uint32_t code;
    int times;
  };
  void maybe_fail(RegCall call, const std::string& key);
  void add_key_locked(const std::string& key);

  mutable std::mutex mutex_;
  // lower-cased key path -> lower-cased value name -> value
  std::map<std::string, std::map<std::string, RegValue>> keys_;
  std::vector<Failure> failures_;
  int writes_ = 0;
};

}  // namespace platform::testing
