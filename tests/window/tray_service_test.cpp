/*
 * Tests how the tray picks its icon image, and what the panel does when it is opened, hidden,
 * shown over the bridge or quit. The image tests write PNG and ICO files into the assets folder
 * and look at the size and pixels that come back. The tray tests start the service on the
 * fixture's fake window, wait for the icon that the tray thread hands to the recording tray, click
 * its menu and compare the ordered list of host calls. The assets folder is shared state, so the
 * files must be in place before the service is called.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "app/webview_app.h"
#include "bridge/webview_api.h"
#include "shell/paths.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/test_env.h"
#include "window/window_fixture.h"

namespace {

namespace fs = std::filesystem;

// --- image files

void write_png(const fs::path& path, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  // The fill value is read as RGBA, so each pixel has the bytes 30 80 C0 FF in memory; the flat
  // colour test below compares against these four.
  gdk_pixbuf_fill(pixbuf, 0x3080C0FF);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

// An ICO file holding those images of the shipped korvan.ico that have the given sizes, in order.
void write_ico_subset(const fs::path& path, const std::vector<int>& sizes) {
  const std::string source =
      json_file::read_text(fs::path(KORVAN_SOURCE_DIR) / "assets" / "korvan.ico");
  // Reads a little-endian number. The casts through unsigned char keep bytes from 0x80 up from
  // being sign-extended, and the top byte is widened first because shifting it by 24 could
  // overflow an int.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(source[at])) |
           static_cast<unsigned char>(source[at + 1]) << 8 |
           static_cast<unsigned char>(source[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(source[at + 3])) << 24;
  };
  std::vector<std::pair<std::string, std::string>> picked;  // entry, data
  const int count = static_cast<unsigned char>(source[4]);
  for (int size : sizes) {
    for (int i = 0; i < count; ++i) {
      // The directory follows a 6-byte header and has 16 bytes per image, so the entry of image 2
      // starts at 38.
      const std::size_t entry = 6 + 16 * i;
      // The first byte of an entry is the width, and the format stores 256 as 0, so the sizes
      // asked for must be below 256.
      if (static_cast<unsigned char>(source[entry]) == size) {
        picked.emplace_back(source.substr(entry, 16),
                            source.substr(u32(entry + 12), u32(entry + 8)));
      }
    }
  }
  // Fails when a size is absent from the source, and also when one width occurs there more than
  // once.
  ASSERT_EQ(picked.size(), sizes.size());
  std::string out = {0, 0, 1, 0, static_cast<char>(picked.size()), 0};
  // The image data starts behind the new, shorter directory: with two images at 6 + 32 = 38.
  std::uint32_t offset = 6 + 16 * picked.size();
  for (auto& [entry, data] : picked) {
    // The copied entry still holds its offset in the source file, so bytes 12 to 15 are
    // overwritten, lowest byte first.
    for (int b = 0; b < 4; ++b) entry[12 + b] = static_cast<char>(offset >> (8 * b));
    out += entry;
    offset += data.size();
  }
  // The data must follow in the order in which the offsets were added up.
  for (const auto& [entry, data] : picked) out += data;
  std::ofstream(path, std::ios::binary) << out;
}

fs::path assets() {
  return paths::get_assets_dir();
}

TEST(TrayIconImage, ChosenFromTheIcoFileElseFromThePng) {
  struct Case {
    const char* name;
    std::vector<int> ico_sizes;  // empty: no ICO file
    std::optional<std::pair<int, int>> png;
    int expected_width, expected_height;
    std::optional<int> same_as_ico_image;  // index into the ICO's own images
  };
  const std::vector<Case> cases = {
      {"16, 32 and 48 px ICO gives its 32 px image", {16, 32, 48}, std::pair{64, 64}, 32, 32, 1},
      {"48 px only ICO is scaled down", {48}, std::pair{64, 64}, 32, 32, std::nullopt},
      {"64 by 64 PNG is scaled", {}, std::pair{64, 64}, 32, 32, std::nullopt},
      {"32 by 16 PNG is used unscaled", {}, std::pair{32, 16}, 32, 16, std::nullopt},
  };
  for (const auto& c : cases) {
    // An ICO left by the case before would be chosen over the PNG in the cases that have no ICO.
    fs::remove_all(assets());
    fs::create_directories(assets());
    if (!c.ico_sizes.empty()) write_ico_subset(assets() / "korvan.ico", c.ico_sizes);
    if (c.png) write_png(assets() / "tray-icon.png", c.png->first, c.png->second);
    const auto image = tray_service::choose_icon_image();
    EXPECT_EQ(image.width, c.expected_width) << c.name;
    EXPECT_EQ(image.height, c.expected_height) << c.name;
    // Four bytes per pixel and no row padding: 4096 bytes for 32 by 32, 2048 for 32 by 16.
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
    if (c.same_as_ico_image) {
      // Equal pixels show that the 32 px image itself was taken, not the 48 px one scaled down to
      // the same size.
      const auto own = platform::read_ico_images((assets() / "korvan.ico").string(), 32);
      EXPECT_EQ(image.pixels, own.at(*c.same_as_ico_image).pixels) << c.name;
    }
  }
}

TEST(TrayIconImage, UnreadableIcoFallsBackToThePngAndLanczosKeepsFlatColour) {
  fs::create_directories(assets());
  std::ofstream(assets() / "korvan.ico") << "not an icon";
  // Twice the expected width, so the colour has to pass through a real scaling.
  write_png(assets() / "korvan.png", 64, 64);
  const auto image = tray_service::choose_icon_image();
  ASSERT_EQ(image.width, 32);
  // A flat colour stays that colour through the resampling, edges included.
  for (std::size_t p = 0; p < image.pixels.size(); p += 4) {
    ASSERT_EQ(image.pixels[p], 0x30);
    ASSERT_EQ(image.pixels[p + 1], 0x80);
    ASSERT_EQ(image.pixels[p + 2], 0xC0);
    ASSERT_EQ(image.pixels[p + 3], 0xFF);
  }
}

// --- the tray, restoring, hiding and quitting

class TrayService : public WindowFixture {
 protected:
  // Without this PNG the service does not start a tray; tests of the failing paths remove or
  // overwrite it.
  void SetUp() override {
    fs::create_directories(assets());
    write_png(assets() / "tray-icon.png", 32, 32);
  }
};

TEST_F(TrayService, MenuOpensAndQuits) {
  tray_service::start(window());
  auto icon = tray_.wait_for_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->name, "korvan_tavro_veltrin");
  EXPECT_EQ(icon->title, "KORVAN Tavro Veltrin");
  ASSERT_EQ(icon->menu.size(), 2u);
  EXPECT_EQ(icon->menu[0].text, "Открыть");
  EXPECT_TRUE(icon->menu[0].is_default);
  EXPECT_EQ(icon->menu[1].text, "Выход");
  EXPECT_FALSE(icon->menu[1].is_default);

  // Open while the panel is on screen applies the saved state again and brings it to the front.
  window_state::save_window_state(Json::parse(
      R"({"width":1000,"height":700,"x":3,"y":4,"maximized":false,"fullscreen":false})"));
  icon->click("Открыть");
  // From show to the first ShowWindow this is what applying a state does by itself; the taskbar
  // entry comes back before it and the window is raised after it. Size and position come from the
  // record saved just above.
  EXPECT_EQ(calls(), (std::vector<std::string>{"taskbar on", "show", "activate", "state normal",
                                               "size 1000x700", "location 3,4", "ShowWindow 5",
                                               "ShowWindow 5", "SetForegroundWindow"}));

  // Quit: the window host's own closing handler lets the close through once quitting.
  window().on_closing([this] { return webview_app::on_closing(window()); });
  icon->click("Выход");
  EXPECT_TRUE(panel_state::is_quitting());
  EXPECT_TRUE(panel_state::is_shutting_down());
  EXPECT_TRUE(icon->stopped());
  // The flags are set by the time the click returns, but the destroy goes through the host's UI
  // queue and has to be awaited.
  ASSERT_TRUE(eventually([&] { return window().destroyed(); }));
}

TEST_F(TrayService, AQuitBeforeTheIconIsMadeNeverRunsIt) {
  // The quit finds no icon to stop yet; the tray thread, coming later, must not run it.
  tray_service::quit_app(window());
  tray_service::start(window());
  auto icon = tray_.wait_for_made_icon();
  ASSERT_TRUE(icon);
  // Once the tray thread has let go of it, only the tray's list and this test hold the icon.
  EXPECT_TRUE(eventually([&] { return icon.use_count() == 2; }))
      << "the tray thread still holds the icon (running: " << icon->running() << ")";
  // Checked only after the thread has let go, since until then it could still start the icon.
  EXPECT_FALSE(icon->running());
}

TEST_F(TrayService, MissingPngMeansNoTrayThreadEvenWithAnIco) {
  logging::Capture capture;
  write_ico_subset(assets() / "korvan.ico", {32});
  // The ICO alone could supply an image, yet start looks for a PNG and refuses without one.
  fs::remove(assets() / "tray-icon.png");
  EXPECT_FALSE(tray_service::start(window()));
  EXPECT_TRUE(capture.contains("Tray icon not found: " + (assets() / "korvan.png").string()))
      << capture.dump();
  EXPECT_EQ(tray_.icon_count(), 0u);
}

TEST_F(TrayService, UnreadableImageMakesTheTrayUnavailable) {
  logging::Capture capture;
  fs::remove(assets() / "korvan.ico");  // else the tray takes its image from there
  std::ofstream(assets() / "tray-icon.png") << "not a png";
  tray_service::start(window());
  // The file exists, so the bad content shows only once the image is decoded; the log is awaited
  // instead of a return value.
  ASSERT_TRUE(eventually([&] { return capture.contains("Tray unavailable: "); })) << capture.dump();
  EXPECT_EQ(tray_.icon_count(), 0u);
}

TEST_F(TrayService, AFailedTrayIconMeansTheCloseMinimises) {
  fs::remove(assets() / "korvan.ico");
  std::ofstream(assets() / "tray-icon.png") << "not a png";
  logging::Capture capture;
  tray_service::start(window());
  // The hide has to come after the failure is known, because it then minimises: a hidden window
  // with no icon could not be brought back.
  ASSERT_TRUE(eventually([&] { return capture.contains("Tray unavailable: "); }));
  on_ui([&] { panel_state::_hide_to_tray_ui(window()); });
  EXPECT_EQ(calls(), (std::vector<std::string>{"minimize"}));
  EXPECT_TRUE(capture.contains("no tray can show it: the tray icon could not be shown"))
      << capture.dump();
}

TEST_F(TrayService, BridgeShowWindowRestoresAndAnswersOkEvenWhileQuitting) {
  PanelBridge bridge;
  panel_state::set_panel_hidden(true);
  EXPECT_EQ(bridge.call("show_window", Json::array()), Json({{"ok", true}}));
  EXPECT_FALSE(panel_state::is_panel_hidden());
  const auto shown = calls();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string("SetForegroundWindow")), 1);

  tray_service::quit_app(window());
  host_.ui().drain();  // the quit's own destroy lands before the slate is wiped
  host_.clear_calls();
  EXPECT_EQ(bridge.call("show_window", Json::array()), Json({{"ok", true}}));
  host_.ui().drain();
  // The bridge still answers ok, but no host call follows, so a closing window is not shown again.
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

}  // namespace
