// In-memory protected storage for tests.
#pragma once

#include <map>
#include <mutex>

#include "platform/secret_store.h"

namespace platform::testing {

// Keeps values in a map by exact name, with one mutex around each access. Storing an empty value
// erases the entry, so a later load gives nullopt, not an empty string. Both load and all return
// copies, which later stores leave unchanged.
class MemorySecretStore : public SecretStore {
 public:
  std::optional<std::string> load(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void store(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.empty()) {
      values_.erase(name);
    } else {
      values_[name] = value;
    }
  }
  std::map<std::string, std::string> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace platform::testing
