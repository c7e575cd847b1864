// The user's desktop and Start menu through the Known Folders API: a desktop that OneDrive (or
// the user) moved is found where it is now. Windows build, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <filesystem>

#include "platform/user_folders.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "support/utf16.h"

namespace {

namespace fs = std::filesystem;

TEST(KnownFoldersOnWindows, AMovedDesktopIsFoundWhereItIsNow) {
  auto& folders = platform::make_default<platform::UserFolders>();
  const auto programs = folders.start_menu_programs();
  ASSERT_TRUE(programs.has_value());
  EXPECT_EQ(programs->filename(), "Programs");

  // What OneDrive does through SHSetKnownFolderPath (which Wine 8 lacks): the desktop's entry
  // among the user's shell folders names a folder inside OneDrive's.
  const fs::path moved = test_env::make_dir("OneDrive") / "Desktop";
  fs::create_directories(moved);
  const wchar_t* const key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  wchar_t original[MAX_PATH * 2] = {};
  DWORD original_bytes = sizeof original;
  DWORD original_type = 0;
  const bool had_original =
      RegGetValueW(HKEY_CURRENT_USER, key, L"Desktop",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &original_type, original,
                   &original_bytes) == ERROR_SUCCESS;
  const std::wstring target = utf16::from_utf8(path_text(moved));
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Desktop", REG_EXPAND_SZ, target.c_str(),
                            static_cast<DWORD>((target.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const auto desktop = folders.desktop();
  if (had_original) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Desktop", original_type, original, original_bytes);
  } else {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Desktop");
  }
  ASSERT_TRUE(desktop.has_value());
  EXPECT_TRUE(fs::equivalent(*desktop, moved)) << path_text(*desktop);
}

}  // namespace
