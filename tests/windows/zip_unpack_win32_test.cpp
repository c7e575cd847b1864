// Unpacking update packages on Windows: member names that a Windows path would read as a drive,
// a share or a parent folder never take a file outside the staging folder, and non-ASCII names
// land as they were written, in a staging folder with an awkward name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/paths.h"
#include "support/path_text.h"
#include "support/random.h"
#include "support/test_env.h"
#include "support/zip_writer.h"
#include "update/package_unpack.h"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_zip;
using Member = test_support::ZipMember;

// "Пользователь & O'Neil"
const std::string kAwkwardName =
    "\xD0\x9F\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1"
    "\x8C"
    " & O'Neil";

TEST(Win32ZipUnpack, NoMemberLandsOutsideTheStagingFolder) {
  const fs::path work = test_env::make_dir("zip-win32");
  const fs::path staging = work / text_path(kAwkwardName) / "staging-2.10";
  // Names unique to this run, so that a file found outside can only come from this archive.
  const std::string tag = random_hex(6);
  struct Case {
    std::string member;
    std::string inside;  // where it belongs below the staging folder
  };
  const std::vector<Case> cases = {
      {"../" + tag + "-parent.txt", tag + "-parent.txt"},
      {"..\\back\\" + tag + "-slash.txt", "back/" + tag + "-slash.txt"},
      {"C:\\Windows\\" + tag + "-drive.txt", "Windows/" + tag + "-drive.txt"},
      {"C:" + tag + "-drive-relative.txt", tag + "-drive-relative.txt"},
      {"/" + tag + "-absolute.txt", tag + "-absolute.txt"},
      {"\\\\server\\share\\" + tag + "-unc.txt", "server/share/" + tag + "-unc.txt"},
      {"a/../../../" + tag + "-up.txt", "a/" + tag + "-up.txt"},
      // A drive letter further in: a Windows path would jump to that drive's current folder.
      {"a/Z:/" + tag + "-inner-drive.txt", "a/" + tag + "-inner-drive.txt"},
      {"a/C:" + tag + "-inner-drive-relative.txt", "a/" + tag + "-inner-drive-relative.txt"},
      {"ui/" + kAwkwardName + ".txt", "ui/" + kAwkwardName + ".txt"},
  };
  std::vector<Member> members = {{paths::EXE_NAME, "panel"}};
  for (const Case& c : cases) members.push_back({c.member, "from " + c.member});
  members.push_back({"link-" + tag, "C:\\windows\\win.ini", true});
  write_zip(work / "package.zip", members);

  EXPECT_EQ(app_updater::extract_zip(work / "package.zip", staging), staging);

  for (const Case& c : cases) {
    EXPECT_EQ(read_file(staging / text_path(c.inside)), "from " + c.member) << c.member;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / text_path("link-" + tag))));
  // Nothing else under the test's folder, and nothing beside the places that a member read as
  // a Windows path would have reached: this program's folder (the current folder of drive Z:
  // under Wine) and the roots of the drives.
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = path_text(entry.path());
    EXPECT_TRUE(path.rfind(path_text(staging), 0) == 0 || entry.path() == work / "package.zip")
        << path;
  }
  for (const fs::path& folder :
       {fs::current_path(), fs::path("C:\\"), fs::path("Z:\\"), fs::path("C:\\Windows")}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(path_text(entry.path().filename()).find(tag), std::string::npos)
          << "escaped to " << path_text(entry.path());
    }
  }
}

}  // namespace
