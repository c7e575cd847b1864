// Our WebView2 declarations against the values recorded from public references of the released
// SDK: every interface id, and the absolute vtable slot of every method the panel calls (or that
// the runtime calls on our handlers). Windows build only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows/webview2/runtime.h"
#include "platform/windows/webview2/webview2.h"
#include "support/environment.h"
#include "support/path_text.h"
#include "support/random.h"
#include "support/test_env.h"
#include "support/utf16.h"

namespace {

using namespace webview2;
namespace fs = std::filesystem;

// StringFromGUID2 writes 38 characters and a terminator, in braces and upper case, so the recorded
// ids must be spelled that way too.
std::string text_of(const GUID& id) {
  wchar_t buffer[64] = {};
  StringFromGUID2(id, buffer, 64);
  return utf16::to_utf8(buffer);
}

// Itanium C++ ABI (MinGW's): a pointer to a virtual member holds 1 + the slot's byte offset.
template <class Method>
std::size_t slot_of(Method method) {
  // Such a pointer is two words: the function or slot, then an adjustment of the object's address.
  // The assertion stops a build for an ABI with another layout, where the arithmetic below would
  // mean nothing.
  static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t words[2];
  // C++ has no cast from a member pointer to an integer, so its bytes are copied.
  std::memcpy(words, &method, sizeof words);
  EXPECT_EQ(words[0] % sizeof(void*), 1u) << "not a virtual member";
  // With 8-byte pointers, slot 3 lies at offset 24 and is held as 25; (25 - 1) / 8 gives 3 again.
  return (words[0] - 1) / sizeof(void*);
}

TEST(WebView2Declarations, InterfaceIdsMatchTheReleasedSdk) {
  const struct {
    const char* name;
    GUID declared;
    const char* recorded;
  } cases[] = {
      {"Environment", ICoreWebView2Environment::kIid, "{B96D755E-0319-4E92-A296-23436F46A1FC}"},
      {"EnvironmentOptions", ICoreWebView2EnvironmentOptions::kIid,
       "{2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}"},
      {"Controller", ICoreWebView2Controller::kIid, "{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
      {"Controller2", ICoreWebView2Controller2::kIid, "{C979903E-D4CA-4228-92EB-47EE3FA96EAB}"},
      {"WebView", ICoreWebView2::kIid, "{76ECEACB-0462-4D94-AC83-423A6793775E}"},
      {"WebView_2", ICoreWebView2_2::kIid, "{9E8F0CF8-E670-4B5E-B2BC-73E061E3184C}"},
      {"WebView_3", ICoreWebView2_3::kIid, "{A0D6DF20-3B92-416D-AA0C-437A9C727857}"},
      {"Settings", ICoreWebView2Settings::kIid, "{E562E4F0-D7FA-43AC-8D71-C05150499F00}"},
      {"EnvironmentCompleted", ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid,
       "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
      {"ControllerCompleted", ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::kIid,
       "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
      {"WebMessageReceived", ICoreWebView2WebMessageReceivedEventHandler::kIid,
       "{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
      {"WebMessageReceivedArgs", ICoreWebView2WebMessageReceivedEventArgs::kIid,
       "{0F99A40C-E962-4207-9E92-E3D542EFF849}"},
      {"NavigationCompleted", ICoreWebView2NavigationCompletedEventHandler::kIid,
       "{D33A35BF-1C49-4F98-93AB-006E0533FE1C}"},
      {"NavigationCompletedArgs", ICoreWebView2NavigationCompletedEventArgs::kIid,
       "{30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}"},
      {"AddScriptCompleted", ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::kIid,
       "{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}"},
  };
  // Compared as text, so that a mismatch prints both ids in readable form along with the
  // interface's name.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.declared), c.recorded) << c.name;
}

// COM calls go by position alone, so a method left out or swapped in a declaration would compile
// and then call the wrong function. A method late in an interface is a good probe: its number is
// right only if the number of methods before it is right.
TEST(WebView2Declarations, MethodsSitInTheSdksVtableSlots) {
  // IUnknown takes slots 0 to 2.
  EXPECT_EQ(slot_of(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3u);
  EXPECT_EQ(slot_of(&ICoreWebView2Environment::remove_NewBrowserVersionAvailable), 7u);

  EXPECT_EQ(slot_of(&ICoreWebView2Controller::put_IsVisible), 4u);
  EXPECT_EQ(slot_of(&ICoreWebView2Controller::put_Bounds), 6u);
  EXPECT_EQ(slot_of(&ICoreWebView2Controller::Close), 24u);
  EXPECT_EQ(slot_of(&ICoreWebView2Controller::get_CoreWebView2), 25u);
  // A derived interface continues its base's numbering. The base's last method is in slot 25, so
  // the getter of this property takes 26 and the setter 27.
  EXPECT_EQ(slot_of(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27u);

  EXPECT_EQ(slot_of(&ICoreWebView2::get_Settings), 3u);
  EXPECT_EQ(slot_of(&ICoreWebView2::Navigate), 5u);
  EXPECT_EQ(slot_of(&ICoreWebView2::add_NavigationCompleted), 15u);
  EXPECT_EQ(slot_of(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27u);
  EXPECT_EQ(slot_of(&ICoreWebView2::PostWebMessageAsJson), 32u);
  EXPECT_EQ(slot_of(&ICoreWebView2::add_WebMessageReceived), 34u);
  EXPECT_EQ(slot_of(&ICoreWebView2::remove_WindowCloseRequested), 60u);
  // The same continuation twice: ICoreWebView2 ends at slot 60, ICoreWebView2_2 fills 61 to 67,
  // and ICoreWebView2_3 starts at 68, which puts its fourth method at 71.
  EXPECT_EQ(slot_of(&ICoreWebView2_2::get_Environment), 67u);
  EXPECT_EQ(slot_of(&ICoreWebView2_3::SetVirtualHostNameToFolderMapping), 71u);

  // Settings are pairs of a getter and a setter from slot 3 on, so setters have even numbers. The
  // second property's setter is at 3 + 2 + 1 = 6, the fifth's at 3 + 8 + 1 = 12.
  EXPECT_EQ(slot_of(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6u);
  EXPECT_EQ(slot_of(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12u);
  EXPECT_EQ(slot_of(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16u);
  EXPECT_EQ(slot_of(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20u);

  EXPECT_EQ(slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3u);
  EXPECT_EQ(slot_of(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5u);
  EXPECT_EQ(slot_of(&ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess), 3u);
  // Also pairs from slot 3 on: this is the setter of the fourth property, 3 + 6 + 1 = 10.
  EXPECT_EQ(slot_of(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount),
            10u);
  // The handlers the runtime calls: Invoke right after IUnknown.
  EXPECT_EQ(slot_of(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3u);
  EXPECT_EQ(slot_of(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3u);
  EXPECT_EQ(slot_of(&ICoreWebView2NavigationCompletedEventHandler::Invoke), 3u);
}

TEST(WebView2Runtime, InstalledRuntimeIsReadFromItsClientStateValue) {
  // The random part keeps runs apart that share one registry, and gives the clean-up a parent key
  // it can delete whole.
  const std::wstring parent = L"Software\\KorvanTest\\" + utf16::from_utf8(random_hex(6));
  const std::wstring key = parent + L"\\ClientState";
  // This folder is not created here: the functions under test are expected to work on the registry
  // text and the path alone.
  const std::wstring folder =
      L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &handle, nullptr),
            ERROR_SUCCESS);
  // The length is in bytes and includes the terminating zero that REG_SZ data should have: a
  // folder of 10 characters is stored as 22 bytes.
  RegSetValueExW(handle, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);

  EXPECT_EQ(detail::installed_folder(HKEY_CURRENT_USER, key, KEY_WOW64_64KEY), folder);
  // A missing key gives an empty optional, not an error.
  EXPECT_FALSE(detail::installed_folder(HKEY_CURRENT_USER, key + L"\\Missing", KEY_WOW64_64KEY));
  EXPECT_EQ(detail::client_dll_in(folder),
            folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  // A trailing backslash in the stored value must not lead to a doubled one in the DLL's path.
  EXPECT_EQ(detail::client_dll_in(folder + L"\\"), detail::client_dll_in(folder));
  RegDeleteTreeW(HKEY_CURRENT_USER, parent.c_str());
}

TEST(WebView2Runtime, FixedVersionFolderCountsOnlyWithItsClientDll) {
  const auto folder = test_env::make_dir("webview2-fixed");
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", path_text(folder));
  // Wine has no installed runtime, so without the client DLL there is none at all; the lookup
  // says which folder holds none instead of falling back to another runtime.
  const RuntimeLookup empty = look_up_runtime();
  EXPECT_FALSE(empty.runtime.has_value());
  EXPECT_NE(empty.failure.find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: в папке \"" +
                               path_text(folder) + "\" нет WebView2 Runtime"),
            std::string::npos)
      << empty.failure;

  std::filesystem::create_directories(folder / "EBWebView" / "x64");
  // Two bytes are enough because the lookup goes by the file's presence; a lookup that loaded the
  // DLL would fail here.
  std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
  const auto runtime = find_runtime();
  // Cleared before the assertion: a failed ASSERT leaves the test at once, and the variable would
  // then steer the lookups of later tests.
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->kind, kRuntimeEmbedded);
  EXPECT_EQ(runtime->client_dll, detail::client_dll_in(utf16::from_utf8(path_text(folder))));
}

TEST(WebView2Runtime, VersionsCompareNumberByNumber) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    // The sign of a against b: -1 for older, 0 for equal, 1 for newer.
    int order;
  } cases[] = {
      {L"89.0.774.44", L"89.0.774.44", 0},
      {L"88.0.705.50", L"89.0.774.44", -1},
      {L"120.0.2210.91", L"89.0.774.44", 1},
      {L"89.0.774.100", L"89.0.774.44", 1},
      {L"89.0", L"89.0.0.0", 0},
  };
  // The rows cover what a text comparison gets wrong: "120" sorts before "89" and "100" before
  // "44", though both are the larger numbers. The last row shows that missing parts count as
  // zeros.
  for (const auto& c : cases) {
    EXPECT_EQ(detail::compare_versions(c.a, c.b), c.order) << utf16::to_utf8(c.a);
  }
  // The version is the folder's last name, found in spite of the trailing backslash and without a
  // DLL to ask.
  EXPECT_EQ(detail::runtime_version(L"C:\\EdgeWebView\\Application\\120.0.2210.91\\", L""),
            L"120.0.2210.91");
  // Neither the folder's name nor the DLL, which does not exist, yields a version, so the result
  // is empty.
  EXPECT_EQ(detail::runtime_version(L"C:\\Fixed\\Runtime", L"C:\\no\\such.dll"), L"");
}

// A relative folder in the variable is the executable's, whatever the current folder.
TEST(WebView2Runtime, ARelativeFixedVersionFolderIsTakenFromTheExecutablesFolder) {
  // The test program lives in the build folder, beside the double's folder.
  const fs::path before = fs::current_path();
  // Moves away from the build folder, so that the relative name set next cannot be found by way of
  // the current folder.
  fs::current_path(test_env::make_dir("elsewhere"));
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                   path_text(fs::path(KORVAN_WEBVIEW2_DOUBLE_DIR).filename()));
  const RuntimeLookup lookup = look_up_runtime();
  // Both the variable and the current folder belong to the whole process, so they are put back
  // before the first assertion can end the test.
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
  fs::current_path(before);
  ASSERT_TRUE(lookup.runtime.has_value()) << lookup.failure;
  // Compares the files on disk, not the spelling of their paths, which may differ in separators or
  // in how the folder is written.
  EXPECT_TRUE(fs::equivalent(
      utf16::to_utf8(lookup.runtime->client_dll),
      fs::path(KORVAN_WEBVIEW2_DOUBLE_DIR) / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"));
}

// The installed runtime's client-state value, as EdgeUpdate (a 32-bit program) writes it; under
// a key of this test's own, so that programs the suite runs beside it see no runtime.
const std::wstring kTestClientStateKey =
    L"Software\\KorvanTest\\" + utf16::from_utf8(random_hex(6)) + L"\\ClientState";

// Creates the key or opens the existing one, so a second call replaces the folder. The ASSERT ends
// only this helper; the calling test goes on and fails in its own checks.
void set_installed_runtime(const std::wstring& folder) {
  HKEY handle = nullptr;
  // The 32-bit view is named explicitly because this program would otherwise write to the view of
  // its own bitness.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestClientStateKey.c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_32KEY, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(handle, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
}

// The version is the last folder name on purpose: the two-byte DLL has no version resource, so the
// name is the only place the lookup can learn it from.
fs::path runtime_folder_of_version(const std::string& version) {
  const fs::path folder = test_env::make_dir("Application") / version;
  fs::create_directories(folder / "EBWebView" / "x64");
  std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
  return folder;
}

TEST(WebView2Runtime, AnInstalledRuntimeOlderThanTheDeclarationsNeedIsSkipped) {
  // A folder set in the variable would be looked up in place of the installed runtime.
  environment::set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
  const fs::path old_runtime = runtime_folder_of_version("88.0.705.50");
  set_installed_runtime(utf16::from_utf8(path_text(old_runtime)));
  const RuntimeLookup old_lookup = look_up_runtime(kTestClientStateKey);
  // A runtime that is too old is not returned, but its version is reported, so a caller can tell
  // "too old" from "not installed".
  EXPECT_FALSE(old_lookup.runtime.has_value());
  EXPECT_EQ(old_lookup.too_old, L"88.0.705.50");

  const fs::path current = runtime_folder_of_version("120.0.2210.91");
  // Overwrites the same registry value, so the second lookup differs from the first in nothing but
  // the folder it finds.
  set_installed_runtime(utf16::from_utf8(path_text(current)));
  const RuntimeLookup lookup = look_up_runtime(kTestClientStateKey);
  // Names the view the key was created in, and comes before the assertion so that a failed lookup
  // does not leave the key behind.
  RegDeleteKeyExW(HKEY_CURRENT_USER, kTestClientStateKey.c_str(), KEY_WOW64_32KEY, 0);
  ASSERT_TRUE(lookup.runtime.has_value());
  EXPECT_EQ(lookup.runtime->kind, kRuntimeInstalled);
  EXPECT_EQ(lookup.runtime->client_dll,
            detail::client_dll_in(utf16::from_utf8(path_text(current))));
  // The version of the earlier, rejected runtime must not show up in a lookup that succeeds.
  EXPECT_TRUE(lookup.too_old.empty());
}

}  // namespace
