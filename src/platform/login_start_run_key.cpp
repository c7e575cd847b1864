// Start at login through the current user's Run key. Built for both systems: Windows starts its
// panel this way, and the Linux suite runs it on the simulated hive.
#include <stdexcept>

#include "platform/login_start.h"
#include "platform/registry.h"
#include "support/path_text.h"

namespace platform {

namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kValueName = "KORVAN Tavro Veltrin";

class RunKeyLoginStart final : public LoginStart {
 public:
  std::string command_for(const std::filesystem::path& program) override {
    return "\"" + path_text(program) + "\"";
  }

  std::optional<LoginEntry> read() override {
    try {
      return LoginEntry{registry().query_value(kRunKey, kValueName).data, false};
    } catch (const RegistryError& e) {
      if (e.not_found()) return std::nullopt;
      throw;
    }
  }

  void write(const std::string& command) override {
    registry().create_key(kRunKey);
    registry().set_value(kRunKey, kValueName, {RegType::Sz, command});
  }

  bool remove() override {
    try {
      registry().delete_value(kRunKey, kValueName);
      return true;
    } catch (const RegistryError& e) {
      if (e.not_found()) return false;
      throw;
    }
  }
};

}  // namespace

LoginStart& run_key_login_start() {
  static auto* instance = new RunKeyLoginStart();
  return *instance;
}

}  // namespace platform
