/*
 * Tests the JSON record of the panel's size, position, maximised and full-screen state: loading,
 * saving, following window events, taking a snapshot and applying it to a form. The load and save
 * tests work on the file alone; the others drive the fixture's fake window and then read the file
 * back or compare the host calls. A binding loads the record once and later writes its own copy
 * whole, while a snapshot updates what is stored, so the order of the two decides what the file
 * holds. A restoring flag keeps the events caused by applying a state from being recorded as the
 * user's.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/json_file.h"
#include "support/logging.h"
#include "support/test_env.h"
#include "window/window_fixture.h"

namespace {

using platform::FormWindowState;

// Writes the text unchecked, so that a test can also store broken JSON; the folder may not exist
// yet.
void write_state_file(const std::string& text) {
  std::filesystem::create_directories(window_state::state_path().parent_path());
  json_file::write_text_atomic(window_state::state_path(), text);
}

// Gives the file as it stands, without the defaults and minimums that load_window_state adds, so a
// stored 400 by 300 is seen as such.
Json read_state_file() {
  return json_file::read(window_state::state_path());
}

// The key order matters here, because the tests compare dumped text and saving writes the keys in
// this order.
const Json kDefaults = Json::parse(
    R"({"width":1100,"height":720,"x":null,"y":null,"maximized":false,"fullscreen":false})");

long count_of(const std::vector<std::string>& calls, const std::string& entry) {
  return std::count(calls.begin(), calls.end(), entry);
}

TEST(WindowStateLoad, FileContentsGiveRecordWithDefaultsAndMinimums) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Json expected;
  };
  // Width and height are treated separately: 800 by 500 is raised to 960 by 640, and a null width
  // becomes 1100 while the height of 700 stays. Numeric text is accepted and fractions are cut, so
  // "1300" and 800.7 give 1300 and 800. Text that is no number discards the whole record, the
  // valid x and y included. The flags pass through unconverted, so a maximized of 1 stays 1.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, kDefaults},
      {"small size raised to the minimums", R"({"width":800,"height":500})",
       Json::parse(
           R"({"width":960,"height":640,"x":null,"y":null,"maximized":false,"fullscreen":false})")},
      {"null width is the default", R"({"width":null,"height":700,"x":-8,"y":12})",
       Json::parse(
           R"({"width":1100,"height":700,"x":-8,"y":12,"maximized":false,"fullscreen":false})")},
      {"letters spoil the whole record", R"({"width":"wide","height":900,"x":5,"y":5})", kDefaults},
      {"text and fractional sizes", R"({"width":"1300","height":800.7,"maximized":1})",
       Json::parse(
           R"({"width":1300,"height":800,"x":null,"y":null,"maximized":1,"fullscreen":false})")},
      {"a list", R"([1100, 720])", kDefaults},
      {"invalid JSON", R"({"width": 1200,)", kDefaults},
  };
  for (const auto& c : cases) {
    // Without this the case with no file would read what an earlier test left behind.
    std::filesystem::remove(window_state::state_path());
    if (c.file) write_state_file(*c.file);
    // Dumped text is compared because it tells 800 from 800.0, which are equal as JSON values.
    EXPECT_EQ(window_state::load_window_state().dump(), c.expected.dump()) << c.name;
    if (c.file) {
      EXPECT_EQ(json_file::read_text(window_state::state_path()), *c.file)
          << c.name << ": loading must leave the file alone";
    }
  }
}

// The file's text as the system writes it: each line ended by json_file::line_end().
static std::string in_system_lines(const std::string& text) {
  std::string out;
  // Expects bare newlines in the input; a text that already had carriage returns would get them
  // twice where the system's line end is CR LF.
  for (const char c : text) {
    if (c == '\n') {
      out += json_file::line_end();
    } else {
      out += c;
    }
  }
  return out;
}

TEST(WindowStateLoad, ExtraKeyStaysUntilTheNextSave) {
  write_state_file(R"({"width":1200,"height":800,"theme":"dark"})");
  Json state = window_state::load_window_state();
  // Loading drops unknown keys from the returned record only; the file loses them when that record
  // is saved.
  EXPECT_FALSE(state.contains("theme"));
  EXPECT_NE(json_file::read_text(window_state::state_path()).find("theme"), std::string::npos);
  window_state::save_window_state(state);
  const std::string saved = json_file::read_text(window_state::state_path());
  EXPECT_EQ(saved.find("theme"), std::string::npos);
  // The whole text is compared, which fixes the indent of two spaces, the key order and the
  // absence of a final newline.
  EXPECT_EQ(saved, in_system_lines(
                       "{\n  \"width\": 1200,\n  \"height\": 800,\n  \"x\": null,\n  \"y\": null,\n"
                       "  \"maximized\": false,\n  \"fullscreen\": false\n}"));
}

TEST(WindowStateSave, FailureIsLoggedNotThrown) {
  logging::Capture capture;
  std::filesystem::remove(window_state::state_path());
  // A file cannot be put in the place of a folder, so the write fails whatever rights the test
  // runs with.
  std::filesystem::create_directories(window_state::state_path());  // a folder in the way
  window_state::save_window_state(kDefaults);
  EXPECT_TRUE(capture.contains("save window state: ")) << capture.dump();
}

class WindowStateBinding : public WindowFixture {};

TEST_F(WindowStateBinding, EachHandlerHonoursItsGuard) {
  struct Case {
    const char* name;
    Json file;  // what the binding loads
    bool restoring;
    std::function<void(platform::testing::FakeWindow&)> event;
    std::optional<Json> written;  // the whole file afterwards; empty: nothing written
  };
  const Json normal = Json::parse(
      R"({"width":1200,"height":800,"x":10,"y":20,"maximized":false,"fullscreen":false})");
  Json maximized = normal;
  maximized["maximized"] = true;
  Json fullscreen = normal;
  fullscreen["fullscreen"] = true;
  // The base is taken by value, so the shared records stay unchanged, and replacing an existing
  // key keeps its place, which the comparison of dumps needs.
  const auto with = [](Json base, const Json& changes) {
    for (const auto& [k, v] : changes.items()) base[k] = v;
    return base;
  };
  const auto resized = [](auto& w) { w.fire_resized(1000, 700); };
  const auto small = [](auto& w) { w.fire_resized(400, 300); };
  const auto moved = [](auto& w) { w.fire_moved(-8, -8); };
  const auto max = [](auto& w) { w.fire_maximized(); };
  const auto restored = [](auto& w) { w.fire_restored(); };
  // Resizes and moves are dropped while restoring and while the record says maximised; resizes
  // also while it says full-screen. A maximise is written even while restoring and clears
  // full-screen, but a restore is dropped then. Minimums are not applied here: 400 by 300 is
  // stored as it comes and raised only on loading.
  const std::vector<Case> cases = {
      {"resized", normal, false, resized, with(normal, {{"width", 1000}, {"height", 700}})},
      {"resized below the minimum is stored as it comes", normal, false, small,
       with(normal, {{"width", 400}, {"height", 300}})},
      {"resized while restoring", normal, true, resized, std::nullopt},
      {"resized while maximised", maximized, false, resized, std::nullopt},
      {"resized while full-screen", fullscreen, false, resized, std::nullopt},
      {"moved to negative", normal, false, moved, with(normal, {{"x", -8}, {"y", -8}})},
      {"moved while restoring", normal, true, moved, std::nullopt},
      {"moved while maximised", maximized, false, moved, std::nullopt},
      {"maximized", fullscreen, false, max, with(normal, {{"maximized", true}})},
      {"maximized while restoring is still written", normal, true, max,
       with(normal, {{"maximized", true}})},
      {"restored", maximized, false, restored, normal},
      {"restored while restoring", maximized, true, restored, std::nullopt},
  };
  for (const auto& c : cases) {
    window_state::save_window_state(c.file);
    // A new window for each case, since handlers bound in earlier cases stay on their windows and
    // would answer the event too.
    auto& fresh = static_cast<platform::testing::FakeWindow&>(host_.create_window({}));
    window_state::bind_window_state(fresh);
    // The binding has loaded its copy by now, so if the file exists after the event, the handler
    // wrote it.
    std::filesystem::remove(window_state::state_path());
    window_state::detail::set_restoring(c.restoring);
    c.event(fresh);
    // Cleared before the checks, because a failing ASSERT leaves the test at once and would leave
    // the flag set.
    window_state::detail::set_restoring(false);
    if (c.written) {
      ASSERT_TRUE(std::filesystem::exists(window_state::state_path())) << c.name;
      EXPECT_EQ(read_state_file().dump(), c.written->dump()) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(window_state::state_path())) << c.name;
    }
  }
}

TEST_F(WindowStateBinding, CopyKeepsLastNormalGeometryAndOverwritesTheSnapshot) {
  window_state::bind_window_state(window());
  window().fire_resized(1300, 900);
  window().fire_maximized();
  window().fire_resized(1920, 1080);  // the maximised size is not the normal size
  window().fire_restored();
  // No move was fired, so x and y are still the nulls the binding started with.
  EXPECT_EQ(
      read_state_file().dump(),
      Json::parse(
          R"({"width":1300,"height":900,"x":null,"y":null,"maximized":false,"fullscreen":false})")
          .dump());

  // A snapshot writes full-screen; the next recorded event writes the binding's copy whole.
  form().set_fullscreen_flag(true);
  on_ui([&] { window_state::snapshot_window(window()); });
  EXPECT_TRUE(read_state_file()["fullscreen"].get<bool>());
  // The handler's guard looks at the binding's copy, where full-screen is still false, so the move
  // is recorded although the form reports full-screen.
  window().fire_moved(40, 50);
  EXPECT_FALSE(read_state_file()["fullscreen"].get<bool>());
  EXPECT_EQ(read_state_file()["x"], 40);
}

class WindowSnapshot : public WindowFixture {};

TEST_F(WindowSnapshot, RecordsLiveStateAndKeepsStoredGeometryWhereItShould) {
  struct Case {
    const char* name;
    FormWindowState state;
    std::optional<bool> fullscreen;
    int reported_width, reported_height;
    bool has_form;
    Json expected;
  };
  // Full-screen is stored as true so that the cases expecting false show that the snapshot
  // replaces the flag.
  const Json stored = Json::parse(
      R"({"width":1200,"height":800,"x":-8,"y":30,"maximized":false,"fullscreen":true})");
  // Both flags come from the live form, with an unknown full-screen counting as false. The size is
  // replaced only in the normal state and only if the host reports one: 1000 by 700 is taken, 0 by
  // 0 leaves 1200 by 800. The position is the stored one throughout. Without a form its flags are
  // ignored, but the host's size of 1111 by 777 still counts.
  const std::vector<Case> cases = {
      {"maximised", FormWindowState::Maximized, false, 1920, 1080, true,
       Json::parse(
           R"({"width":1200,"height":800,"x":-8,"y":30,"maximized":true,"fullscreen":false})")},
      {"full-screen wins over maximised", FormWindowState::Maximized, true, 1920, 1080, true,
       Json::parse(
           R"({"width":1200,"height":800,"x":-8,"y":30,"maximized":false,"fullscreen":true})")},
      {"normal takes the host's size, keeps the position", FormWindowState::Normal, false, 1000,
       700, true,
       Json::parse(
           R"({"width":1000,"height":700,"x":-8,"y":30,"maximized":false,"fullscreen":false})")},
      {"normal with no size from the host", FormWindowState::Normal, std::nullopt, 0, 0, true,
       Json::parse(
           R"({"width":1200,"height":800,"x":-8,"y":30,"maximized":false,"fullscreen":false})")},
      {"no native form counts as normal", FormWindowState::Maximized, true, 1111, 777, false,
       Json::parse(
           R"({"width":1111,"height":777,"x":-8,"y":30,"maximized":false,"fullscreen":false})")},
  };
  for (const auto& c : cases) {
    // Each snapshot overwrites the file, so the starting record is put back; otherwise the second
    // case would start from the first one's result.
    window_state::save_window_state(stored);
    form().set_state(c.state);
    form().set_fullscreen_flag(c.fullscreen);
    window().set_size_reported(c.reported_width, c.reported_height);
    window().set_has_form(c.has_form);
    on_ui([&] { window_state::snapshot_window(window()); });
    EXPECT_EQ(read_state_file().dump(), c.expected.dump()) << c.name;
  }
}

TEST_F(WindowSnapshot, LiveStateQueryFailureGivesEmptyResult) {
  form().fail("window_state");
  // A failing query and a missing form give the same empty object, so a caller needs no error
  // handling but cannot tell the two apart.
  EXPECT_EQ(window_state::_winforms_runtime(window()), Json::object());
  window().set_has_form(false);
  EXPECT_EQ(window_state::_winforms_runtime(window()), Json::object());
}

class WindowApply : public WindowFixture {};

TEST_F(WindowApply, NormalStateIsAppliedOnceWithMinimumsAndPosition) {
  struct Case {
    const char* name;
    Json state;
    std::vector<std::string> expected;
  };
  // A size that is too small is raised to the minimum, 500 by 300 to 960 by 640, whereas null and
  // 0 both count as missing and give the default of 1100 by 720. The position is set only when x
  // and y are both there.
  const std::vector<Case> cases = {
      {"small size, full position",
       Json::parse(
           R"({"width":500,"height":300,"x":-8,"y":-8,"maximized":false,"fullscreen":false})"),
       {"show", "activate", "state normal", "size 960x640", "location -8,-8", "ShowWindow 5"}},
      {"x without y leaves the position alone",
       Json::parse(
           R"({"width":null,"height":0,"x":100,"y":null,"maximized":false,"fullscreen":false})"),
       {"show", "activate", "state normal", "size 1100x720", "ShowWindow 5"}},
  };
  for (const auto& c : cases) {
    host_.clear_calls();
    on_ui([&] { window_state::_apply_state_on_form(window(), c.state); });
    EXPECT_EQ(calls(), c.expected) << c.name;
    // A flag left up would make the binding ignore the user's later resizes and moves.
    EXPECT_FALSE(window_state::_is_restoring()) << c.name;
  }
  // Covers both cases at once: no call may have reached the form from outside the UI thread.
  EXPECT_EQ(form().off_ui_thread_calls(), 0);
}

TEST_F(WindowApply, PositionOffEveryMonitorIsLeftToTheSystemAndTheFileKeepsIt) {
  host_.set_monitors({{0, 0, 1920, 1080}});
  // The only monitor ends at x 1920, so a window starting at 2500 would be wholly out of sight.
  const Json unplugged = Json::parse(
      R"({"width":1200,"height":800,"x":2500,"y":100,"maximized":false,"fullscreen":false})");
  window_state::save_window_state(unplugged);
  on_ui([&] { window_state::_apply_state_on_form(window(), unplugged); });
  const auto shown = calls();
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(std::find_if(shown.begin(), shown.end(),
                         [](const std::string& c) { return c.rfind("location", 0) == 0; }),
            shown.end());
  EXPECT_EQ(count_of(shown, "size 1200x800"), 1);
  // Applying leaves the record alone, so the position is there again once the second monitor is
  // back.
  EXPECT_EQ(read_state_file()["x"], 2500);

  // Partly on a monitor: the saved position is used.
  host_.clear_calls();
  Json partly = unplugged;
  // From 1800 to 1920 a strip of 120 pixels is still on the monitor, and that is enough.
  partly["x"] = 1800;
  on_ui([&] { window_state::_apply_state_on_form(window(), partly); });
  EXPECT_EQ(count_of(calls(), "location 1800,100"), 1);
}

}  // namespace
