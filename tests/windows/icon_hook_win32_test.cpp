// The icon hook with a profile folder whose name is not in the ANSI code page (a Cyrillic user
// name): the icon reaches the app identity. Windows build, under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/app_identity.h"
#include "shell/winforms_icon_fix.h"
#include "support/path_text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

class IconsGiven final : public platform::AppIdentity {
 public:
  bool kept_by(bool) override { return true; }
  void claim_process(const std::string&) override {}
  std::optional<fs::path> icon_in(const fs::path&, bool) override { return std::nullopt; }
  bool installed(const platform::IdentityEntry&) override { return true; }
  bool install(const platform::IdentityEntry&) override { return true; }
  void register_protocol(const std::string&, const std::string&) override {}
  void give_forms_icon(const std::string& icon_file) override { given.push_back(icon_file); }
  std::vector<std::string> given;
};

TEST(IconHookOnWindows, AnIconInACyrillicProfileFolderIsGiven) {
  // "Пользователь Ёж" in UTF-8.
  const fs::path folder = test_env::make_dir("icon-hook") /
                          text_path(
                              "\xD0\x9F\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0"
                              "\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C \xD0\x81\xD0\xB6");
  fs::create_directories(folder);
  const fs::path icon = folder / "korvan.ico";
  fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / "korvan.ico", icon);
  IconsGiven identity;
  platform::Override<platform::AppIdentity> use_identity(identity);
  winforms_icon_fix::patch_taskbar_icon(path_text(icon));
  ASSERT_EQ(identity.given.size(), 1u) << "the hook passed the icon over";
  EXPECT_EQ(text_path(identity.given[0]), fs::absolute(icon));
}

}  // namespace
