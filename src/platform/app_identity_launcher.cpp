// The panel's identity the Linux way: the launcher entry. Built for both systems so that either
// suite can run it; only Linux has a launcher entry to write.
#include "platform/app_identity.h"
#include "support/files.h"
#include "support/logging.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

class LauncherAppIdentity final : public AppIdentity {
 public:
  explicit LauncherAppIdentity(std::function<AppLauncher&()> launcher)
      : launcher_(std::move(launcher)) {}

  bool kept_by(bool packaged_build) override { return packaged_build; }

  void claim_process(const std::string&) override {}

  std::optional<fs::path> icon_in(const fs::path& assets, bool) override {
    return assets / "korvan.png";
  }

  bool installed(const IdentityEntry&) override { return launcher_().installed(); }

  bool install(const IdentityEntry& entry) override {
    try {
      LauncherEntry launcher_entry;
      launcher_entry.program = entry.program;
      if (entry.icon && files::exists_quietly(*entry.icon)) launcher_entry.icon = entry.icon;
      launcher_entry.protocol = entry.protocol;
      launcher_().install(launcher_entry);
      return true;
    } catch (const std::exception& e) {
      logging::get("app_identity").warn("launcher entry failed: {}", e.what());
      return false;
    }
  }

  void register_protocol(const std::string&, const std::string&) override {}

  void give_forms_icon(const std::string&) override {}

 private:
  std::function<AppLauncher&()> launcher_;
};

}  // namespace

std::unique_ptr<AppIdentity> make_launcher_app_identity(std::function<AppLauncher&()> launcher) {
  return std::make_unique<LauncherAppIdentity>(std::move(launcher));
}

}  // namespace platform
