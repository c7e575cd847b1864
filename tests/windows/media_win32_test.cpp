// Images through WIC and sounds through MCI, on the program's own assets, under Wine.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/mci.h"
#include "platform/tray.h"
#include "support/path_text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

const fs::path kAssets = fs::path(KORVAN_SOURCE_DIR) / "assets";

// A folder named as a user name may be: Cyrillic letters, a blank, "&" and a single quote.
fs::path awkward_copy_of(const fs::path& file) {
  const fs::path folder =
      test_env::make_dir("media") / text_path("\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA & O'Neil");
  fs::create_directories(folder);
  fs::copy_file(file, folder / file.filename());
  return folder / file.filename();
}

TEST(Win32Images, IconAndPictureAreDecodedToPixels) {
  const auto icons =
      platform::read_ico_images(path_text(awkward_copy_of(kAssets / "korvan.ico")), 32);
  ASSERT_FALSE(icons.empty());
  for (const auto& image : icons) {
    EXPECT_GT(image.width, 0);
    EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width * image.height * 4));
  }
  const auto picture = platform::read_png_image(path_text(kAssets / "korvan.png"));
  EXPECT_EQ(picture.width, 256);
  EXPECT_EQ(picture.height, 256);
  EXPECT_EQ(picture.pixels.size(), 256u * 256u * 4u);
  EXPECT_ANY_THROW(platform::read_png_image(path_text(kAssets / "korvan-source.svg")));
}

TEST(Win32Sound, MciOpensPlaysAndClosesTheNotificationSound) {
  auto& mci = platform::make_default<platform::Mci>();
  const std::string sound = path_text(awkward_copy_of(kAssets / "notify-signal.mp3"));
  EXPECT_EQ(mci.send_string("open \"" + sound + "\" type mpegvideo alias korvan_test"), 0u);
  // The volume as the panel sets it: the digital-video command set's setaudio ("set … volume"
  // is no command of the mpegvideo device: 261).
  EXPECT_EQ(mci.send_string("setaudio korvan_test volume to 650"), 0u);
  EXPECT_EQ(mci.send_string("play korvan_test"), 0u);
  EXPECT_EQ(mci.send_string("close korvan_test"), 0u);
  EXPECT_NE(mci.send_string("open \"" + sound + ".missing\" type mpegvideo alias korvan_gone"), 0u)
      << "a missing file is an MCI error, not a success";
}

}  // namespace
