/*
 * Checks that a program with an archive appended to it unpacks that archive into a new temporary
 * folder at each call, and that a failed unpacking leaves nothing behind. A helper builds such
 * programs, and the tests point the temporary folder at their own directory to see what lands
 * there.
 */
#include "update/onefile_payload.h"

#include <gtest/gtest.h>

#include "support/path_text.h"
#include "support/test_env.h"
#include "update/update_test_support.h"

namespace fs = std::filesystem;

namespace {

// A stand-in executable with a payload appended the way scripts/package-onefile appends it.
fs::path executable_with_payload(const std::string& payload) {
  // The payload's length in eight bytes, lowest first, then a marker. The 24-byte broken payload
  // gives 0x18 and seven zero bytes.
  std::string trailer;
  for (int i = 0; i < 8; ++i)
    trailer.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
  trailer += "KVPAYLD1";
  const fs::path exe = test_env::make_dir("onefile") / "KORVAN Tavro Veltrin.exe";
  // The literal is split because a hex escape would take the following E as another digit.
  update_test::write_file(exe,
                          "\x7F"
                          "ELF program bytes" +
                              payload + trailer);
  return exe;
}

}  // namespace

TEST(OnefilePayload, EveryStartUnpacksIntoAFreshRuntimeFolder) {
  test_env::set_env("TMPDIR", path_text(test_env::make_dir("tmp")).c_str());
  const fs::path zip = test_env::root() / "payload.zip";
  update_test::write_zip(zip,
                         {{"ui/index.html", "<html>panel</html>"}, {"assets/korvan.png", "png"}});
  const fs::path exe = executable_with_payload(update_test::read_file(zip));

  const auto first = onefile_payload::unpack_to_fresh_folder(exe);
  const auto second = onefile_payload::unpack_to_fresh_folder(exe);
  ASSERT_TRUE(first && second);
  // A shared folder would let two running copies disturb each other.
  EXPECT_NE(*first, *second);
  for (const auto& folder : {*first, *second}) {
    EXPECT_EQ(folder.parent_path(), test_env::root() / "tmp");
    EXPECT_EQ(update_test::read_file(folder / "ui" / "index.html"), "<html>panel</html>");
    EXPECT_EQ(update_test::read_file(folder / "assets" / "korvan.png"), "png");
  }
}

TEST(OnefilePayload, PlainExecutablesAndBrokenPayloads) {
  test_env::set_env("TMPDIR", path_text(test_env::make_dir("tmp")).c_str());
  const fs::path plain = test_env::root() / "plain.exe";
  update_test::write_file(plain,
                          "\x7F"
                          "ELF only the program, no trailer at all");
  // No trailer is a normal case and gives an empty result; a trailer with a bad payload throws.
  EXPECT_FALSE(onefile_payload::find(plain));
  EXPECT_FALSE(onefile_payload::unpack_to_fresh_folder(plain));

  const fs::path broken = executable_with_payload("not a zip archive at all");
  EXPECT_THROW(onefile_payload::unpack_to_fresh_folder(broken), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(test_env::root() / "tmp")) << "no half-unpacked folder is left";
}
