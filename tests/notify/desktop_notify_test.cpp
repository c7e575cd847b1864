// Notifications under simulated Windows: which toast, which click URI, which sound under which
// alias, the fallback and its log lines, the MCI command strings and the protocol registration.
#include "notify/desktop_notify.h"
#include "shell/paths.h"
#include "support/path_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "notify/simulated_windows.h"
#ifndef _WIN32
#include "platform/linux/sound_gstreamer.h"
#endif
#include "platform/testing/recording_mci.h"
#include "support/logging.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "window/panel_state.h"

namespace fs = std::filesystem;

namespace {

// The key's default value, read with an empty name below, is the command line that Windows runs
// for a clicked address.
constexpr const char* kCommandKey = "Software\\Classes\\korvan-tavro-veltrin\\shell\\open\\command";
constexpr const char* kProtocolKey = "Software\\Classes\\korvan-tavro-veltrin";

fs::path assets() {
  return test_env::source_dir() / "assets";
}

// The commands one sound start sends when nothing is refused. The close comes first to free the
// alias, as an alias that is still open could not be opened again. The path is quoted because it
// may hold blanks.
std::vector<std::string> sound_start(const fs::path& file, const std::string& alias) {
  const std::string path = fs::absolute(file).string();
  return {"close " + alias, "open \"" + path + "\" type mpegvideo alias " + alias,
          "setaudio " + alias + " volume to 650", "play " + alias};
}

// The ready flag for the protocol and the hidden state of the panel belong to the process and not
// to a test, so both are put back before each test, and the hidden state after it too.
class DesktopNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    // These files only need to exist: the recording MCI takes the command text and does not decode
    // anything.
    touch(assets() / "notify-signal.mp3");
    touch(assets() / "notify-analyzer.mp3");
    touch(assets() / "toast-icon.png");
    // Left set by an earlier test, the flag would make registration a no-op and a new simulated
    // registry would stay empty.
    desktop_notify::detail::forget_protocol_ready();
    panel_state::set_panel_hidden(false);
  }
  void TearDown() override { panel_state::set_panel_hidden(false); }
};

// One row of the decision table: the first fields go into notify() or the panel state, and from
// toast on they are what is expected.
struct NotifyCase {
  const char* what;
  std::string kind;
  bool foreground;
  bool hidden;
  bool force;
  // Passed as it is, with its blanks; the expected click address shows it trimmed, and blanks
  // alone count as no action.
  std::string action;
  bool sounds_on;
  bool toast;
  // Empty means that the toast has no click, or that there is no toast, and then the protocol must
  // not be registered either.
  std::string click_uri;
  std::string alias;  // empty: no sound
};

}  // namespace

// A signal or take-profit is toasted even with the panel in front; the other kinds need the panel
// in the background, hidden, or a forced call. The sound does not depend on the toast, only on the
// kind and the setting.
TEST_F(DesktopNotify, DecidesToastClickAndSoundByKindVisibilityAndSettings) {
  const std::vector<NotifyCase> cases = {
      {"signal in front of a visible panel", "signal", true, false, false, "signals", true, true,
       "korvan-tavro-veltrin:signals", "korvan_signal"},
      {"take-profit is always toasted", "tp", true, false, false, "", true, true, "",
       "korvan_signal"},
      {"analyzer while looking at the panel", "analyzer", true, false, false, "signals", true,
       false, "", "korvan_analyzer"},
      {"analyzer while hidden in the tray", "analyzer", true, true, false, "analyzer", true, true,
       "korvan-tavro-veltrin:analyzer", "korvan_analyzer"},
      {"default in the background", "default", false, false, false, "", true, true, "",
       "korvan_signal"},
      {"default in front", "default", true, false, false, "signals", true, false, "",
       "korvan_signal"},
      {"default in front, forced", "default", true, false, true, " Tracking ", true, true,
       "korvan-tavro-veltrin:Tracking", "korvan_signal"},
      {"unknown kind behaves as default", "news", false, false, false, "   ", true, true, "",
       "korvan_signal"},
      {"sounds switched off", "signal", false, false, false, "signals", false, true,
       "korvan-tavro-veltrin:signals", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedWindows windows;
    // Each case starts with an empty registry, so the flag has to be forgotten each time too, or
    // the registration check would fail from the second click address on.
    desktop_notify::detail::forget_protocol_ready();
    panel_state::set_panel_hidden(c.hidden);

    // The result is true also in the cases where no toast is due: skipping one is not a failure.
    EXPECT_TRUE(desktop_notify::notify("Новый сигнал", "BTCUSDT long", c.kind, c.action,
                                       c.foreground, c.force, c.sounds_on));

    const auto toasts = windows.toasts.full();
    // The count is checked fatally before toasts[0] is read.
    ASSERT_EQ(toasts.size(), c.toast ? 1u : 0u);
    if (c.toast) {
      EXPECT_EQ(toasts[0].title, "Новый сигнал");
      EXPECT_EQ(toasts[0].body, "BTCUSDT long");
      EXPECT_EQ(toasts[0].app_id, "KORVAN.TavroVeltrin");
      // The toast is silent because the sound is played separately through MCI; otherwise both
      // could be heard.
      EXPECT_EQ(toasts[0].audio, (std::map<std::string, std::string>{{"silent", "true"}}));
      EXPECT_EQ(toasts[0].click_uri, c.click_uri);
    }
    // The protocol is registered exactly when a click URI is made.
    EXPECT_EQ(windows.registry.value(kCommandKey, "").has_value(), !c.click_uri.empty());
    const auto played = windows.mci.commands();
    if (c.alias.empty()) {
      EXPECT_TRUE(played.empty());
    } else {
      // Only the analyzer has a file of its own; signal, tp, default and unknown kinds share the
      // signal sound and its alias.
      const char* file = c.alias == "korvan_analyzer" ? "notify-analyzer.mp3" : "notify-signal.mp3";
      EXPECT_EQ(played, sound_start(assets() / file, c.alias));
    }
    panel_state::set_panel_hidden(false);
  }
}

// Blanks count as empty. The title is settled first and the body then falls back to it, so with
// both empty the display name appears twice, and " Заголовок " gives a trimmed title as the body.
TEST_F(DesktopNotify, EmptyTitleAndMessageFallBackToTheDisplayName) {
  SimulatedWindows windows;
  EXPECT_TRUE(desktop_notify::notify("  ", "", "signal"));
  ASSERT_EQ(windows.toasts.full().size(), 1u);
  EXPECT_EQ(windows.toasts.full()[0].title, "KORVAN Tavro Veltrin");
  EXPECT_EQ(windows.toasts.full()[0].body, "KORVAN Tavro Veltrin");
  EXPECT_TRUE(desktop_notify::notify(" Заголовок ", "", "signal"));
  EXPECT_EQ(windows.toasts.full()[1].body, "Заголовок") << "the body falls back to the title";
}

TEST_F(DesktopNotify, ToastImageIsTheFirstExistingIconAsAFileUri) {
  SimulatedWindows windows;
  // file:///home/... on Linux, file:///C:/Users/... on Windows.
  const auto file_uri = [](const fs::path& file) {
    const std::string path = generic_path_text(fs::absolute(file));
    return path.front() == '/' ? "file://" + path : "file:///" + path;
  };
  // Three calls with a different icon on disk each time: toast-icon.png, then korvan.png, then
  // none. The kind is signal so that a toast is due every time.
  desktop_notify::notify("a", "b", "signal");
  touch(assets() / "korvan.png");
  fs::remove(assets() / "toast-icon.png");
  desktop_notify::notify("a", "b", "signal");
  fs::remove(assets() / "korvan.png");
  desktop_notify::notify("a", "b", "signal");

  const auto toasts = windows.toasts.full();
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[0].image_uri, file_uri(assets() / "toast-icon.png"));
  EXPECT_EQ(toasts[0].image_placement, "appLogoOverride");
  EXPECT_EQ(toasts[1].image_uri, file_uri(assets() / "korvan.png"));
  // Without an icon the image is left out altogether, and its placement with it.
  EXPECT_FALSE(toasts[2].image_uri.has_value());
  EXPECT_TRUE(toasts[2].image_placement.empty());
}

TEST_F(DesktopNotify, FailedFullToastFallsBackToTheSimpleOne) {
  SimulatedWindows windows;
  // The failure stays in force for the rest of the test, so the second notify() below also gets as
  // far as the simple toast.
  windows.toasts.fail_full("WinRT: element not found");
  logging::Capture log;
  // A simple toast counts as success, though it carries no click; the result is false only when
  // both kinds fail.
  EXPECT_TRUE(desktop_notify::notify("Сигнал", "ETHUSDT", "signal", "signals"));
  ASSERT_EQ(windows.toasts.simple().size(), 1u);
  EXPECT_EQ(windows.toasts.simple()[0].title, "Сигнал");
  EXPECT_EQ(windows.toasts.simple()[0].body, "ETHUSDT");
  EXPECT_EQ(windows.toasts.simple()[0].app_id, paths::APP_ID);
  EXPECT_TRUE(log.contains("windows toast failed: WinRT: element not found")) << log.dump();
  EXPECT_TRUE(log.contains("windows toast fallback ok: Сигнал")) << log.dump();
  EXPECT_FALSE(log.contains("windows toast shown"));

  windows.toasts.fail_simple("no notification platform");
  EXPECT_FALSE(desktop_notify::notify("Сигнал", "ETHUSDT", "signal"));
  EXPECT_TRUE(log.contains("windows toast fallback failed: no notification platform"))
      << log.dump();
  // The sound came before the toasts both times.
  EXPECT_EQ(windows.mci.commands().size(), 8u);
}

TEST_F(DesktopNotify, ShownToastIsLogged) {
  SimulatedWindows windows;
  logging::Capture log;
  desktop_notify::notify("Тейк-профит", "", "tp");
  EXPECT_TRUE(log.contains("windows toast shown: Тейк-профит")) << log.dump();
}

TEST_F(DesktopNotify, SoundFileAndAliasChoice) {
  SimulatedWindows windows;
  // With its own file gone the analyzer plays the signal file, still on its own alias, so it does
  // not cut off a signal that is playing.
  fs::remove(assets() / "notify-analyzer.mp3");
  EXPECT_TRUE(desktop_notify::play_notify_sound("analyzer"));
  EXPECT_EQ(windows.mci.commands(), sound_start(assets() / "notify-signal.mp3", "korvan_analyzer"))
      << "the alias follows the sound kind, not the file";

  windows.mci.clear();
  // Now both files are gone. That is a quiet no-op: true, no command and no log line.
  fs::remove(assets() / "notify-signal.mp3");
  logging::Capture log;
  EXPECT_TRUE(desktop_notify::play_notify_sound("signal"));
  EXPECT_TRUE(windows.mci.commands().empty());
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// Only a refused open changes what follows. The first refusal leads to a second open without the
// type, and a second refusal ends the start with a log line; errors from the other commands go
// unnoticed.
TEST_F(DesktopNotify, MciResultsDecideOnlyWhetherTheSecondOpenAndThePlayFollow) {
  const std::string path = fs::absolute(assets() / "notify-signal.mp3").string();
  const std::string open_as_video = "open \"" + path + "\" type mpegvideo alias korvan_signal";
  const std::string open_by_type = "open \"" + path + "\" alias korvan_signal";
  const std::vector<std::string> volume_and_play = {"setaudio korvan_signal volume to 650",
                                                    "play korvan_signal"};
  struct Case {
    const char* name;
    // Matched by prefix, so the length picks what fails: "open " refuses both opens, while the one
    // that runs up to "type mpegvideo" refuses just the first. "set" covers the setaudio command.
    std::vector<std::pair<std::string, int>> results;  // command prefix, MCI error
    std::vector<std::string> commands;
    const char* logged;  // empty: nothing logged
  };
  // Takes the head by value, so the tail is added to a copy and volume_and_play can serve several
  // cases.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"first open refused: the second opens by file type",
       {{"open \"" + path + "\" type mpegvideo", 263}},
       with({"close korvan_signal", open_as_video, open_by_type}, volume_and_play),
       ""},
      {"both opens refused: no volume, no play",
       {{"open ", 275}},
       {"close korvan_signal", open_as_video, open_by_type},
       "mci open failed: "},
      {"close, volume and play refused: ignored",
       {{"close", 263}, {"set", 1}, {"play", 1}},
       with({"close korvan_signal", open_as_video}, volume_and_play),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedWindows windows;
    for (const auto& [prefix, error] : c.results) windows.mci.script_result(prefix, error);
    logging::Capture log;
    // The result stays true even when both opens are refused; the log is the only sign of it.
    EXPECT_TRUE(desktop_notify::play_notify_sound("tp"));
    EXPECT_EQ(windows.mci.commands(), c.commands);
    if (std::string(c.logged).empty()) {
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    } else {
      EXPECT_TRUE(log.contains(c.logged + path)) << log.dump();
    }
  }
}

TEST_F(DesktopNotify, SoundStartsNeverInterleave) {
  SimulatedWindows windows;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The number is captured by value, since the loop changes it while the threads run. Odd ones
    // play on korvan_analyzer and even ones on korvan_signal.
    threads.emplace_back([i] { desktop_notify::play_notify_sound(i % 2 ? "analyzer" : "tp"); });
  }
  for (auto& t : threads) t.join();
  const auto commands = windows.mci.commands();
  // Eight starts of four commands. The count is checked first because the loop below reads in
  // steps of four, up to i + 3.
  ASSERT_EQ(commands.size(), 32u);
  for (std::size_t i = 0; i < commands.size(); i += 4) {
    // Cuts "close " off the first command of a group to get its alias; the fourth must then be the
    // play of that same alias. Starts on different aliases that got mixed would break this
    // pairing.
    const std::string alias = commands[i].substr(std::string("close ").size());
    EXPECT_EQ(commands[i + 3], "play " + alias) << "start " << i / 4 << " was interleaved";
  }
}

TEST_F(DesktopNotify, ProtocolCommandLinePerBuildKind) {
  {
    // The inner block ends this simulated Windows before the second one is made, so the two do not
    // overlap.
    SimulatedWindows windows;
    desktop_notify::ensure_notify_protocol();
    // A source run's start script is its development binary.
    const std::string self = paths::start_program().string();
    // Both parts are quoted: the program because its path may hold blanks, and %1, which Windows
    // replaces with the address, so that it arrives as one argument.
    EXPECT_EQ(windows.registry.value(kCommandKey, "")->data, "\"" + self + "\" \"%1\"");
    EXPECT_EQ(windows.registry.value(kProtocolKey, "")->data, "URL:korvan-tavro-veltrin");
    const auto marker = windows.registry.value(kProtocolKey, "URL Protocol");
    // Windows knows a scheme by the presence of this value, so it has to exist although it is
    // empty.
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->data, "");
    EXPECT_EQ(marker->type, platform::RegType::Sz);
    EXPECT_EQ(windows.registry.value(kCommandKey, "")->type, platform::RegType::Sz);
  }
  // Without this the second registration would be skipped as already done, and the new registry
  // would hold no command.
  desktop_notify::detail::forget_protocol_ready();
  SimulatedWindows windows;
  const fs::path exe = use_packaged_build(test_env::make_dir("O'Neil desk"));
  desktop_notify::ensure_notify_protocol();
  EXPECT_EQ(windows.registry.value(kCommandKey, "")->data,
            "\"" + fs::canonical(exe).string() + "\" \"%1\"");
  // Counting writes shows that the second call did nothing; comparing values would not, as it
  // would write the same ones.
  const int writes = windows.registry.writes();
  desktop_notify::ensure_notify_protocol();
  EXPECT_EQ(windows.registry.writes(), writes) << "registered at most once per process";
}

TEST_F(DesktopNotify, FailedRegistrationIsTriedAgainAtTheNextRequest) {
  SimulatedWindows windows;
  // The failure hits one call only: the later attempt succeeds without its being cleared. Being on
  // the command key, it comes after the scheme's own value has been written.
  windows.registry.fail(platform::testing::RegCall::SetValue, kCommandKey);
  logging::Capture log;
  EXPECT_TRUE(desktop_notify::notify("a", "b", "signal", "signals"));
  EXPECT_TRUE(log.contains("notify protocol registry: [WinError 5] Access is denied"))
      << log.dump();
  // The flag is set only after a complete registration, so a partial one is tried again.
  EXPECT_FALSE(desktop_notify::detail::protocol_ready());
  EXPECT_EQ(windows.registry.value(kProtocolKey, "")->data, "URL:korvan-tavro-veltrin")
      << "values written before the failure stay";
  EXPECT_EQ(windows.toasts.full().at(0).click_uri, "korvan-tavro-veltrin:signals")
      << "the toast still gets its click";

  desktop_notify::ensure_notify_protocol();
  EXPECT_TRUE(desktop_notify::detail::protocol_ready());
  EXPECT_TRUE(windows.registry.value(kCommandKey, "").has_value());
}

TEST_F(DesktopNotify, OnLinuxNoRegistryAndToastsGoToTheNotificationServer) {
  // The real Linux facilities, with the test's D-Bus switched off: no server to show toasts.
  // Only the MCI is a recording one, so that a command sent on Linux would show.
  platform::testing::RecordingMci mci;
  platform::Override<platform::Mci> mci_override(mci);
  logging::Capture log;
  // Returns without a log line, where a missing registry treated as an error would have left one.
  desktop_notify::ensure_notify_protocol();
  EXPECT_TRUE(log.lines().empty()) << "no registry on Linux: " << log.dump();

  // No server can be reached, so the full toast and the simple one both fail and the result is
  // false. The log lines keep their "windows toast" wording on Linux.
  EXPECT_FALSE(desktop_notify::notify("Сигнал", "", "signal", "signals"));
  EXPECT_TRUE(log.contains("windows toast failed: ")) << log.dump();
  EXPECT_TRUE(log.contains("windows toast fallback failed: ")) << log.dump();
}

// GStreamer exists only in the Linux build.
#ifndef _WIN32
namespace {

// Passes every start on to the real player and counts the starts per channel, so a test can tell
// at once that a sound was never asked for, without waiting to see that nothing was played.
class CountingPlayer : public platform::SoundPlayer {
 public:
  // Keeps a reference only, so the real player has to outlive this one.
  explicit CountingPlayer(platform::SoundPlayer& real) : real_(real) {}
  void play(const fs::path& file, const std::string& channel) override {
    {
      // The lock covers just the counter and is released before the real player is called, so a
      // slow start there does not hold up starts().
      std::lock_guard<std::mutex> lock(mutex_);
      ++starts_[channel];
    }
    real_.play(file, channel);
  }
  int starts(const std::string& channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reading a channel that was never started adds it with 0, which is the answer the tests want.
    return starts_[channel];
  }

 private:
  platform::SoundPlayer& real_;
  std::mutex mutex_;
  std::map<std::string, int> starts_;
};

// Linux sounds through the real GStreamer player, into a sink that writes what each channel
// played to "<channel>.wav" instead of a sound card.
class LinuxSounds : public DesktopNotify {
 protected:
  void SetUp() override {
    // The base has to come first: it puts placeholder files under these names, which the real
    // sounds then replace. The other way round the placeholders would overwrite the sounds.
    DesktopNotify::SetUp();
    for (const char* name : {"notify-signal.mp3", "notify-analyzer.mp3"}) {
      fs::copy_file(fs::path(KORVAN_SOURCE_DIR) / "assets" / name, assets() / name,
                    fs::copy_options::overwrite_existing);
    }
    played_ = test_env::make_dir("played");
    // The player puts the channel's name in place of {channel}, so each channel writes its own
    // file and the tests can tell them apart.
    player_ = platform::linux_sound::make_gstreamer_player(
        "audioconvert ! audioresample ! wavenc ! filesink location=" + played_.string() +
        "/{channel}.wav");
    counting_ = std::make_unique<CountingPlayer>(*player_);
    override_.emplace(*counting_);
  }

  // The WAV bytes the channel played, once the decoder has produced a tenth of a second or more
  // of them, else as many as arrived within ten seconds.
  std::uintmax_t played_bytes(const std::string& channel) const {
    const fs::path wav = played_ / (channel + ".wav");
    std::error_code ec;
    // 44 bytes of WAV header and then 20000 of sound. While the file is missing, file_size returns
    // the largest possible number, which would pass the comparison, so the error code has to be
    // checked too.
    test_wait::wait_for([&] { return fs::file_size(wav, ec) > 44 + 20000 && !ec; });
    const auto size = fs::file_size(wav, ec);
    // A file that never appeared counts as 0 bytes.
    return ec ? 0 : size;
  }

  // The order matters at the end of a test: members go in reverse, so the override is lifted
  // first, then the counting player goes, and the real player it refers to last.
  fs::path played_;
  std::unique_ptr<platform::SoundPlayer> player_;
  std::unique_ptr<CountingPlayer> counting_;
  std::optional<platform::Override<platform::SoundPlayer>> override_;
};

}  // namespace

TEST_F(LinuxSounds, NotificationsPlayTheirKindsSoundUnderTheSettingGiven) {
  // The analyzer result with the panel in front: no toast is due, the sound plays all the same.
  EXPECT_TRUE(desktop_notify::notify("Анализ", "готов", "analyzer", "", true));
  EXPECT_GT(played_bytes("korvan_analyzer"), 20000u) << "decoded audio reached the sink";
  // The analyzer has its own channel, so the signal channel's file must not exist yet; the checks
  // further down rely on that.
  EXPECT_FALSE(fs::exists(played_ / "korvan_signal.wav"));

  EXPECT_TRUE(desktop_notify::play_notify_sound("signal", false));
  // The last argument switches the sound off. A tp is due a toast even in front and no server is
  // there to show it, so the result is left unchecked.
  desktop_notify::notify("Сигнал", "BTC", "tp", "signals", true, false, false);
  EXPECT_EQ(counting_->starts("korvan_signal"), 0) << "sounds are off";
  EXPECT_FALSE(fs::exists(played_ / "korvan_signal.wav")) << "sounds are off";

  // The kind default shares the signal channel, so this is the first start that may create its
  // file.
  EXPECT_TRUE(desktop_notify::play_notify_sound("default", true));
  EXPECT_GT(played_bytes("korvan_signal"), 20000u);
}

TEST_F(LinuxSounds, AFileThatCannotBePlayedIsLoggedNotThrown) {
  // Replaces the real sound that SetUp copied: the file exists, so it is chosen and handed to the
  // player, and the failure shows only in decoding.
  touch(assets() / "notify-signal.mp3", "not a sound");
  logging::Capture log;
  EXPECT_TRUE(desktop_notify::play_notify_sound("signal"));
  // The call above has already returned true; the failure may be reported later, so the log is
  // polled instead of read once.
  EXPECT_TRUE(test_wait::wait_for([&] { return log.contains("notify sound failed: "); }))
      << log.dump();
}
#endif
