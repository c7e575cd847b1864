// Linux has no registry: the code that needs one takes its branch for other systems, so any call
// that still arrives here is a programming error and fails with a clear text.
#include <stdexcept>

#include "platform/registry.h"

namespace platform {

namespace {

[[noreturn]] void no_registry(const std::string& key) {
  throw std::logic_error("the registry exists only on Windows (asked for HKCU\\" + key + ")");
}

class LinuxRegistry final : public Registry {
 public:
  void create_key(const std::string& key) override { no_registry(key); }
  void set_value(const std::string& key, const std::string&, const RegValue&) override {
    no_registry(key);
  }
  RegValue query_value(const std::string& key, const std::string&) override { no_registry(key); }
  void delete_value(const std::string& key, const std::string&) override { no_registry(key); }
};

}  // namespace

template <>
Registry& make_default<Registry>() {
  static auto* instance = new LinuxRegistry();
  return *instance;
}

}  // namespace platform
