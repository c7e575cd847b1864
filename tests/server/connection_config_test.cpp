/*
 * Drives the load and save calls of the connection settings and then looks at the three places
 * where they leave traces: panel_config.json, the secret store, and the panel_config.json.bad-*
 * files beside it. Many tests first put a file or stored secrets in place, then compare the loaded
 * fields with what is on disk afterwards. The expectations share one rule: tokens belong in the
 * secret store and are blank in a saved file, and an unusable file is moved aside and replaced by
 * defaults without costing a token. Counts of set-aside files hold only if a test begins with
 * none.
 */
#include "server/connection_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/json_file.h"
#include "support/logging.h"
#include "support/test_env.h"

namespace {

std::filesystem::path config_file() {
  return test_env::source_dir() / "panel_config.json";
}

// Bypasses ConnectionConfig, so a case can hold text that is not JSON at all.
void write_config(const std::string& text) {
  json_file::write_text_atomic(config_file(), text);
}

std::string file_text() {
  return json_file::read_text(config_file());
}

// Order matters here, because expect_all_keys_in_order compares by position. A key added to the
// saved file needs an entry here and a new count there.
const char* kKeys[] = {"host",
                       "port",
                       "token",
                       "veltrin_session",
                       "guest_device_id",
                       "telegram_bot_username",
                       "notify_sound_enabled",
                       "admin_capable"};

void expect_all_keys_in_order(const Json& data) {
  // A fatal check, since a ninth key would make the loop read past the end of kKeys. It leaves
  // only this helper, and the calling test goes on. The keys are not alphabetical, so the loop
  // passes only if Json keeps insertion order.
  ASSERT_EQ(data.size(), 8u) << data.dump();
  std::size_t i = 0;
  for (auto it = data.begin(); it != data.end(); ++it, ++i) EXPECT_EQ(it.key(), kKeys[i]);
}

// The files that load moved aside, oldest name first.
std::vector<std::filesystem::path> set_aside_files() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(test_env::source_dir())) {
    // With start position 0, rfind can match only at the front, so this tests for a prefix. The
    // live panel_config.json lacks ".bad-" and stays out.
    if (entry.path().filename().string().rfind("panel_config.json.bad-", 0) == 0) {
      found.push_back(entry.path());
    }
  }
  // A directory_iterator promises no order, so without the sort the result could differ between
  // runs.
  std::sort(found.begin(), found.end());
  return found;
}

bool is_guest_id(const std::string& id) {
  // regex_match must cover the whole string, so 15 or 17 digits fail, and so do capital letters.
  return std::regex_match(id, std::regex("[0-9a-f]{16}"));
}

}  // namespace

TEST(ConnectionConfig, FirstLoadCreatesTheFileWithDefaults) {
  const ConnectionConfig config = ConnectionConfig::load();
  EXPECT_EQ(config.host, panel_defaults::DEFAULT_PANEL_HOST);
  EXPECT_EQ(config.port, 8765);
  EXPECT_TRUE(is_guest_id(config.guest_device_id)) << config.guest_device_id;
  EXPECT_TRUE(config.notify_sound_enabled);
  EXPECT_FALSE(config.admin_capable);
  const Json data = json_file::read(config_file());
  expect_all_keys_in_order(data);
  EXPECT_EQ(data["guest_device_id"], config.guest_device_id);
  // Pins the last byte to the closing brace; a newline at the end would fail.
  EXPECT_EQ(file_text().back(), '}');
  EXPECT_NE(ConnectionConfig::load().guest_device_id, "") << "second load keeps the id";
  // A fresh id per load would differ here, so equality shows that the first id was written and
  // read back.
  EXPECT_EQ(ConnectionConfig::load().guest_device_id, config.guest_device_id);
}

TEST(ConnectionConfig, TheHostFieldMayNameItsScheme) {
  struct Case {
    const char* host;
    const char* base_url;
  };
  const Case cases[] = {
      {"127.0.0.1", "http://127.0.0.1:8765"},
      {"bot.example", "http://bot.example:8765"},
      {"http://bot.example", "http://bot.example:8765"},
      {"https://bot.example", "https://bot.example:8765"},
      {"HTTPS://bot.example/", "https://bot.example:8765"},
      {"[::1]", "http://[::1]:8765"},
  };
  for (const auto& c : cases) {
    ConnectionConfig config;
    config.host = c.host;
    config.port = 8765;
    EXPECT_EQ(config.base_url(), c.base_url) << c.host;
  }
}

TEST(ConnectionConfig, ASchemeInTheHostIsKeptInTheFileAsTyped) {
  ConnectionConfig config = ConnectionConfig::load();
  config.host = "https://bot.example";
  config.save();
  const Json data = json_file::read(config_file());
  expect_all_keys_in_order(data);
  EXPECT_EQ(data["host"], "https://bot.example");
  EXPECT_EQ(ConnectionConfig::load().base_url(), "https://bot.example:8765");
}

// One file text and what load should make of it. In these cases a reset is also a rewrite, but not
// the reverse: a blank id gets a new one written to the file while host "h" stays.
struct LoadCase {
  const char* name;
  std::string file;
  bool rewritten;  // the file's text changes
  bool reset;      // everything fell back to the defaults
  std::int64_t port;
  bool sounds;
};

TEST(ConnectionConfig, LoadRulesForWhatTheFileHolds) {
  // With a valid id present, load has no need to write a new one, so a changed file points to the
  // rule under test.
  const std::string id = "\"guest_device_id\": \"0123456789abcdef\"";
  // "8765 " reads as 8765, 8800.9 is cut to 8800 and not rounded up, and 0 or empty text falls
  // back to 8765, while "87a" makes the whole file unusable. The text "false" leaves sounds on;
  // the number 0 turns them off.
  const std::vector<LoadCase> cases = {
      {"port text with blank", "{\"host\": \"h\", \"port\": \"8765 \", " + id + "}", false, false,
       8765, true},
      {"port text", "{\"host\": \"h\", \"port\": \"9000\", " + id + "}", false, false, 9000, true},
      {"port zero", "{\"host\": \"h\", \"port\": 0, " + id + "}", false, false, 8765, true},
      {"port empty", "{\"host\": \"h\", \"port\": \"\", " + id + "}", false, false, 8765, true},
      {"port float", "{\"host\": \"h\", \"port\": 8800.9, " + id + "}", false, false, 8800, true},
      {"port with a letter", "{\"host\": \"h\", \"port\": \"87a\", " + id + "}", true, true, 8765,
       true},
      {"sounds as the text false",
       "{\"host\": \"h\", \"notify_sound_enabled\": \"false\", " + id + "}", false, false, 8765,
       true},
      {"sounds off", "{\"host\": \"h\", \"notify_sound_enabled\": 0, " + id + "}", false, false,
       8765, false},
      {"extra key", "{\"host\": \"h\", \"colour\": \"red\", " + id + "}", false, false, 8765, true},
      {"blank id", "{\"host\": \"h\", \"guest_device_id\": \"   \"}", true, false, 8765, true},
      {"not json", "{host: h", true, true, 8765, true},
      {"a list", "[1, 2]", true, true, 8765, true},
      {"empty file", "", true, true, 8765, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No case has a token in its file, so the token checked below can come only from the store.
    test_env::secrets().store(connection_config::TOKEN_SECRET, "stored-admin");
    write_config(c.file);
    const ConnectionConfig config = ConnectionConfig::load();
    // Tolerated oddities, such as a port given as text, must stay in the file as typed and not be
    // tidied by a load.
    EXPECT_EQ(file_text() != c.file, c.rewritten) << file_text();
    EXPECT_EQ(config.port, c.port);
    EXPECT_EQ(config.notify_sound_enabled, c.sounds);
    EXPECT_TRUE(is_guest_id(config.guest_device_id));
    EXPECT_EQ(config.token, "stored-admin") << "a file that cannot be used never costs a token";
    EXPECT_EQ(test_env::secrets().load(connection_config::TOKEN_SECRET), "stored-admin");
    const auto kept = set_aside_files();
    if (c.reset) {
      EXPECT_EQ(config.host, panel_defaults::DEFAULT_PANEL_HOST);
      // The "87a" file holds a readable id, and even that is given up: a reset salvages no single
      // field.
      EXPECT_NE(config.guest_device_id, "0123456789abcdef");
      ASSERT_EQ(kept.size(), 1u) << "the unusable file is kept aside";
      EXPECT_EQ(json_file::read_text(kept[0]), c.file);
    } else {
      EXPECT_EQ(config.host, "h");
      EXPECT_TRUE(kept.empty());
    }
    // Lets the next case count from zero; otherwise the expected size of 1 would fail at the
    // second reset.
    for (const auto& file : kept) std::filesystem::remove(file);
    // A file left alone may lack keys or hold an extra one, so the full set is expected only after
    // a rewrite.
    if (c.rewritten) expect_all_keys_in_order(json_file::read(config_file()));
  }
}

TEST(ConnectionConfig, AnUnusableFileIsKeptAsideOncePerLoadAndTheNextLoadReadsTheDefaults) {
  test_env::secrets().store(connection_config::TOKEN_SECRET, "adm");
  test_env::secrets().store(connection_config::SESSION_SECRET, "sess");
  write_config("{\"host\": \"bot.example\", \"port\": \"80 80\"}");  // a typo in the port
  const ConnectionConfig first = ConnectionConfig::load();
  write_config("not json either");
  const ConnectionConfig second = ConnectionConfig::load();
  const auto kept = set_aside_files();
  ASSERT_EQ(kept.size(), 2u) << "a second bad file in the same second gets a name of its own";
  for (const auto& file : kept) {
    // The number at the end is optional because the two loads may also fall in different seconds,
    // and then neither name needs it.
    EXPECT_TRUE(std::regex_match(file.filename().string(),
                                 std::regex(R"(panel_config\.json\.bad-\d{8}-\d{6}(-\d+)?)")))
        << file;
  }
  EXPECT_EQ(second.token, "adm");
  EXPECT_EQ(second.veltrin_session, "sess");
  // The defaults were written in its place, so the next load reads them without a reset.
  const ConnectionConfig third = ConnectionConfig::load();
  EXPECT_EQ(third.guest_device_id, second.guest_device_id);
  EXPECT_EQ(third.veltrin_session, "sess");
  // A third file would mean that load had rejected the defaults it wrote itself.
  EXPECT_EQ(set_aside_files().size(), 2u);
}

TEST(ConnectionConfig, AMissingFileKeepsTheStoredTokens) {
  test_env::secrets().store(connection_config::TOKEN_SECRET, "adm");
  test_env::secrets().store(connection_config::SESSION_SECRET, "sess");
  const ConnectionConfig config = ConnectionConfig::load();
  EXPECT_EQ(config.token, "adm");
  EXPECT_EQ(config.veltrin_session, "sess");
  EXPECT_EQ(test_env::secrets().load(connection_config::TOKEN_SECRET), "adm");
  // The file's token is blank although the returned config has one. A later load must therefore
  // take a blank as a reason to ask the store, not to delete the secret.
  EXPECT_EQ(json_file::read(config_file())["token"], "");
}

TEST(ConnectionConfig, AFileThatCannotBeReadIsKeptAsideWithTheTokensStored) {
  test_env::secrets().store(connection_config::TOKEN_SECRET, "adm");
  // A folder in the file's place fails to read for any user, root included.
  std::filesystem::create_directories(config_file() / "inside");
  ConnectionConfig config = ConnectionConfig::load();
  EXPECT_EQ(config.token, "adm");
  ASSERT_EQ(set_aside_files().size(), 1u);
  // The folder is moved with its content, so nothing is deleted to make room for the new file.
  EXPECT_TRUE(std::filesystem::is_directory(set_aside_files()[0] / "inside"));
  EXPECT_TRUE(is_guest_id(json_file::read(config_file())["guest_device_id"]));
  EXPECT_EQ(test_env::secrets().load(connection_config::TOKEN_SECRET), "adm");
#ifndef _WIN32
  if (geteuid() != 0) {  // root reads any file
    write_config(R"({"host": "bot.example", "guest_device_id": "0123456789abcdef"})");
    std::filesystem::permissions(config_file(), std::filesystem::perms::none);
    config = ConnectionConfig::load();
    EXPECT_EQ(config.token, "adm");
    // One is the folder from above. The unreadable file can still be renamed, because that takes
    // rights on its folder and not on the file.
    EXPECT_EQ(set_aside_files().size(), 2u);
  }
#endif
}

TEST(ConnectionConfig, ExtraKeyDisappearsAtTheNextSave) {
  write_config("{\"host\": \"h\", \"colour\": \"red\", \"guest_device_id\": \"0123456789abcdef\"}");
  // Load alone leaves the extra key in the file; it goes when save writes the known fields.
  ConnectionConfig::load().save();
  const Json data = json_file::read(config_file());
  expect_all_keys_in_order(data);
  EXPECT_FALSE(data.contains("colour"));
}

TEST(ConnectionConfig, PlainTokensFromAnOlderFileMoveToProtectedStorage) {
  write_config(
      "{\"host\": \"h\", \"token\": \"admin-secret-1\", \"veltrin_session\": \"sess-secret-2\", "
      "\"guest_device_id\": \"0123456789abcdef\"}");
  // A different value is stored beforehand to show which side wins: a token in the file replaces
  // the stored one.
  test_env::secrets().store(connection_config::TOKEN_SECRET, "older-stored");
  ConnectionConfig config = ConnectionConfig::load();
  EXPECT_EQ(config.token, "admin-secret-1");
  EXPECT_EQ(config.veltrin_session, "sess-secret-2");
  config.save();
  const Json data = json_file::read(config_file());
  EXPECT_EQ(data["token"], "");
  EXPECT_EQ(data["veltrin_session"], "");
  EXPECT_EQ(test_env::secrets().load(connection_config::TOKEN_SECRET), "admin-secret-1");
  EXPECT_EQ(test_env::secrets().load(connection_config::SESSION_SECRET), "sess-secret-2");
  // The file's token is blank by now, so this value can come only from the store.
  EXPECT_EQ(ConnectionConfig::load().token, "admin-secret-1");
}

TEST(ConnectionConfig, TokensNeverReachTheFileOrTheLog) {
  logging::Capture capture;
  ConnectionConfig config = ConnectionConfig::load();
  // Both secrets end in the same text, so one search finds either of them, even with its front cut
  // off.
  config.token = "adm-TOKEN-xyz";
  config.veltrin_session = "sess-TOKEN-xyz";
  config.save();
  ConnectionConfig::load();
  write_config("broken");  // a reset path logs nothing about the old content either
  ConnectionConfig::load();
  EXPECT_EQ(file_text().find("TOKEN-xyz"), std::string::npos);
  EXPECT_FALSE(capture.contains("TOKEN-xyz")) << capture.dump();
}

TEST(ConnectionConfig, EmptyTokenRemovesTheStoredValue) {
  ConnectionConfig config = ConnectionConfig::load();
  config.veltrin_session = "s";
  config.save();
  // The value had to be stored first, or the check below would pass with nothing to remove.
  config.veltrin_session = "";
  config.save();
  EXPECT_FALSE(test_env::secrets().load(connection_config::SESSION_SECRET));
}

TEST(ConnectionConfig, ConcurrentLoadsAndSavesNeverResetTheFile) {
  ConnectionConfig original = ConnectionConfig::load();
  original.host = "bot.example";
  original.save();
  std::atomic<int> resets{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run. The shared original is
    // only read from here on; each saver changes its own copy.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Four threads save and four load, 40 rounds each, so 160 saves meet 160 loads. A load
        // that took a half-written file for an unusable one would return a new guest id and be
        // counted as a reset.
        if (t % 2 == 0) {
          ConnectionConfig copy = original;
          copy.telegram_bot_username = "bot" + std::to_string(i);
          copy.save();
        } else if (ConnectionConfig::load().guest_device_id != original.guest_device_id) {
          ++resets;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(resets.load(), 0);
  EXPECT_EQ(ConnectionConfig::load().host, "bot.example");
}

TEST(ConnectionConfig, SaveIntoAVanishedFolderFails) {
  ConnectionConfig config = ConnectionConfig::load();
  // The data folder is gone and a plain file stands in its place.
  std::filesystem::remove_all(test_env::source_dir());
  // With a file of the same name in the way, save cannot get by through creating the folder again.
  json_file::write_text_atomic(test_env::source_dir(), "not a folder");
  EXPECT_THROW(config.save(), std::runtime_error);
}
