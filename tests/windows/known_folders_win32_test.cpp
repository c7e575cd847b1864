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

  // What OneDrive does: the desktop's Known Folder is redirected into the OneDrive folder.
  const fs::path moved = test_env::make_dir("OneDrive") / "Desktop";
  fs::create_directories(moved);
  PWSTR before = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &before)));
  const std::wstring original = before;
  CoTaskMemFree(before);
  ASSERT_TRUE(SUCCEEDED(SHSetKnownFolderPath(FOLDERID_Desktop, 0, nullptr,
                                             utf16::from_utf8(path_text(moved)).c_str())));
  const auto desktop = folders.desktop();
  SHSetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, original.c_str());
  ASSERT_TRUE(desktop.has_value());
  EXPECT_TRUE(fs::equivalent(*desktop, moved)) << path_text(*desktop);
}

}  // namespace
