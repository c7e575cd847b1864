// The packaged executable's own resources, loaded back through the calls Explorer and the shell
// use: its icon, its version block and its application manifest. Windows build, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "panel_build_config.h"
#include "support/utf16.h"

namespace {

const std::wstring kExe = utf16::from_utf8(KORVAN_PACKAGED_EXE);

TEST(ExeResources, TheFirstIconGroupIsTheProgramIcon) {
  HICON large = nullptr;
  HICON small = nullptr;
  // With index -1 and no arrays the call only counts the icons in the file.
  EXPECT_GE(ExtractIconExW(kExe.c_str(), -1, nullptr, nullptr, 0), 1u) << "icon groups";
  // The result counts large and small icons together, so 2 means that both handles were filled.
  ASSERT_EQ(ExtractIconExW(kExe.c_str(), 0, &large, &small, 1), 2u);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(large, &info));
  BITMAP bitmap{};
  // An icon without colour has only a mask, which stacks two images and is twice as high; the
  // width is right in both cases.
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
  // GetIconInfo hands out copies of the bitmaps, which the caller must delete separately from the
  // icons.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  DestroyIcon(large);
  DestroyIcon(small);
}

std::string version_string(const std::string& block, const wchar_t* name) {
  UINT size = 0;
  wchar_t* value = nullptr;
  // Strings are stored per language and code page, here 0409 and 04B0; a block under another pair
  // reads as missing.
  const std::wstring path = L"\\StringFileInfo\\040904B0\\" + std::wstring(name);
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &size) ||
      value == nullptr) {
    return "<missing>";
  }
  // The value points into the block and must not be freed; the returned text is a copy.
  return utf16::to_utf8(std::wstring(value));
}

TEST(ExeResources, TheVersionBlockNamesTheProductAndItsVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(kExe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << utf16::error_text(GetLastError());
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(kExe.c_str(), 0, size, block.data()));
  EXPECT_EQ(version_string(block, L"ProductName"), "KORVAN Tavro Veltrin");
  EXPECT_EQ(version_string(block, L"FileDescription"), "KORVAN Tavro Veltrin");
  EXPECT_EQ(version_string(block, L"ProductVersion"), KORVAN_PANEL_APP_VERSION);
  EXPECT_EQ(version_string(block, L"FileVersion"), KORVAN_PANEL_APP_VERSION);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  // Each 32-bit field packs two 16-bit parts: 0x00010002 and 0x00030000 give "1.2.3". The fourth
  // part is left out.
  const std::string numbers = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwProductVersionLS));
  // Only the start has to match, so the version text may carry a suffix, as in "1.2.3-beta".
  EXPECT_EQ(std::string(KORVAN_PANEL_APP_VERSION).rfind(numbers, 0), 0u) << numbers;
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(ExeResources, TheManifestAsksForPerMonitorDpiCommonControlsAndNoElevation) {
  // Maps the file as data for its resources, without running any of its code.
  HMODULE module = LoadLibraryExW(kExe.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << utf16::error_text(GetLastError());
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr) << "the manifest with id 1";
  const DWORD size = SizeofResource(module, found);
  const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  ASSERT_NE(data, nullptr);
  // Copied before FreeLibrary, which unmaps the memory data points to. The size is given because a
  // resource has no terminating zero.
  const std::string manifest(data, size);
  FreeLibrary(module);
  // These are plain text searches, so a different attribute order or spacing in the manifest fails
  // as well.
  for (const char* part : {
           "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
           "PerMonitorV2</dpiAwareness>",
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

}  // namespace
