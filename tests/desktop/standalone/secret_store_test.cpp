// The Linux secret store against a real GNOME keyring on a private D-Bus session
// (run through run-in-session.sh), and its memory fallback when the keyring cannot be used.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/secret_store.h"
#include "support/logging.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kSchema = "org.korvan.TavroVeltrin.Token";
constexpr const char* kFallbackWarning =
    "protected storage unavailable, tokens kept in memory for this run: ";

// Variable -> new value; nullopt removes the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Ran {
  int exit_code = -1;
  std::string out;
};

// Runs a program (looked up in PATH) with its standard output captured. Generous limit: the store
// must never block, so a child still running after a minute is a failure, not a slow machine.
Ran run(const std::vector<std::string>& args, const EnvChanges& changes = {}) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv;
  for (auto& arg : arg_copy) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }

  Ran ran;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool timed_out = false;
  bool exited = false;
  int status = 0;
  // A daemon the child started (a bus-activated keyring) may keep the pipe open after the child
  // has ended: once the child is gone, read what is left for a short while, not until EOF.
  std::optional<std::chrono::steady_clock::time_point> drain_until;
  for (;;) {
    pollfd readable{out_pipe[0], POLLIN, 0};
    if (poll(&readable, 1, 200) > 0) {
      char buffer[4096];
      ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
      if (got <= 0) break;
      ran.out.append(buffer, static_cast<size_t>(got));
    }
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      drain_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
    if (drain_until && std::chrono::steady_clock::now() > *drain_until) break;
    if (!exited && std::chrono::steady_clock::now() > limit) {
      timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
  }
  close(out_pipe[0]);
  if (!exited) waitpid(pid, &status, 0);
  if (timed_out) {
    ADD_FAILURE() << args[0] << " was still running after 60 s (blocked on the keyring?)";
  }
  ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvan-secret.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Fresh home and XDG folders for a child, as a new user login would have them.
class FreshLogin {
 public:
  FreshLogin() {
    for (const char* sub : {"home", "data", "cache", "config", "runtime"}) {
      fs::create_directory(root_.path() / sub);
    }
    fs::permissions(root_.path() / "runtime", fs::perms::owner_all);
  }
  EnvChanges env() const {
    return {{"HOME", (root_.path() / "home").string()},
            {"XDG_DATA_HOME", (root_.path() / "data").string()},
            {"XDG_CACHE_HOME", (root_.path() / "cache").string()},
            {"XDG_CONFIG_HOME", (root_.path() / "config").string()},
            {"XDG_RUNTIME_DIR", (root_.path() / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }
  // Paths of files under the login's folders whose bytes contain `needle`.
  std::vector<std::string> files_containing(const std::string& needle) const {
    std::vector<std::string> hits;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      if (bytes.str().find(needle) != std::string::npos) hits.push_back(entry.path().string());
    }
    return hits;
  }
  std::vector<std::string> keyring_files() const {
    std::vector<std::string> found;
    const fs::path dir = root_.path() / "data" / "keyrings";
    if (!fs::exists(dir)) return found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".keyring") found.push_back(entry.path().filename());
    }
    return found;
  }

 private:
  TempDir root_;
};

// The probe on a new session bus whose keyring daemon was started by `keyring_start` (a shell
// command), so each run is a separate process with its own store.
Ran probe_in_session(const FreshLogin& login, const std::string& keyring_start,
                     const std::vector<std::string>& ops) {
  std::vector<std::string> args = {"dbus-run-session",
                                   "--",
                                   "bash",
                                   "-c",
                                   keyring_start + " >/dev/null 2>&1 && exec \"$@\"",
                                   "probe",
                                   KORVAN_SECRET_PROBE};
  args.insert(args.end(), ops.begin(), ops.end());
  return run(args, login.env());
}

const std::string kUnlocked = "echo pw | gnome-keyring-daemon --unlock --components=secrets";
const std::string kNotUnlocked = "gnome-keyring-daemon --start --components=secrets";

std::optional<std::string> secret_tool_lookup(const std::string& name) {
  Ran ran = run({"secret-tool", "lookup", "xdg:schema", kSchema, "name", name});
  if (ran.exit_code != 0) return std::nullopt;
  return ran.out;
}

size_t count_of(const std::string& text, const std::string& fragment) {
  size_t count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> warnings(const logging::Capture& capture) {
  std::vector<std::string> found;
  for (const auto& line : capture.lines()) {
    if (line.logger == "secret_store" && line.level >= spdlog::level::warn) {
      found.push_back(line.text);
    }
  }
  return found;
}

// Tests below run in this process's own session: an unlocked keyring made by run-in-session.sh.
class KeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus != nullptr && *bus != '\0')
        << "no D-Bus session: run this binary through tests/desktop/run-in-session.sh";
  }
  void TearDown() override {
    EXPECT_TRUE(warnings(capture_).empty())
        << "the unlocked keyring should be used without warnings:\n"
        << capture_.dump();
  }
  platform::SecretStore& store_ = platform::secret_store();
  logging::Capture capture_;
};

TEST_F(KeyringSession, TokensRoundTripThroughTheKeyringAndReachOtherProcesses) {
  const std::map<std::string, std::string> values = {
      {"token", "adm-7f3c9e21b4d05a86"},
      {"veltrin_session", "sitzung für Zoë · 東京 ✓"},  // non-ASCII survives byte for byte
  };
  for (const auto& [name, value] : values) store_.store(name, value);

  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store_.load(name), value);
    EXPECT_EQ(secret_tool_lookup(name), value) << "not in the keyring under the app's schema";
    Ran fresh = run({KORVAN_SECRET_PROBE, "load", name});
    EXPECT_EQ(fresh.out, "load " + name + ": " + value + "\n") << "a new process reads it back";

    Ran listed = run({"secret-tool", "search", "--all", "xdg:schema", kSchema, "name", name});
    EXPECT_NE(listed.out.find("label = KORVAN Tavro Veltrin: " + name), std::string::npos)
        << listed.out;
  }

  // Storing again replaces the item instead of adding a second one.
  store_.store("token", "adm-second");
  EXPECT_EQ(secret_tool_lookup("token"), "adm-second");
  Ran listed = run({"secret-tool", "search", "--all", "xdg:schema", kSchema, "name", "token"});
  EXPECT_EQ(count_of(listed.out, "\nlabel = "), 1u) << listed.out;
  EXPECT_EQ(store_.load("veltrin_session"), values.at("veltrin_session"));
}

TEST_F(KeyringSession, EmptyValueRemovesTheStoredToken) {
  store_.store("token", "adm-to-remove");
  ASSERT_EQ(secret_tool_lookup("token"), "adm-to-remove");

  store_.store("token", "");
  EXPECT_EQ(store_.load("token"), std::nullopt);
  EXPECT_EQ(secret_tool_lookup("token"), std::nullopt);
  EXPECT_EQ(run({KORVAN_SECRET_PROBE, "load", "token"}).out, "load token: (none)\n");

  store_.store("token", "");  // removing what is not there is quiet
}

TEST_F(KeyringSession, ReadsWhatAnotherProcessStoredSinceTheLastLoad) {
  store_.store("veltrin_session", "mine");
  ASSERT_EQ(run({KORVAN_SECRET_PROBE, "store", "veltrin_session", "theirs"}).exit_code, 0);
  EXPECT_EQ(store_.load("veltrin_session"), "theirs");
}

TEST_F(KeyringSession, CallsFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "concurrent-" + std::to_string(t);
      for (int round = 0; round < 5; ++round) {
        const std::string value = name + "-round-" + std::to_string(round);
        store_.store(name, value);
        auto loaded = store_.load(name);
        if (loaded != value) {
          failures[t] = name + " read back " + loaded.value_or("(none)") + ", not " + value;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "");
    const std::string name = "concurrent-" + std::to_string(t);
    EXPECT_EQ(secret_tool_lookup(name), name + "-round-4");
    store_.store(name, "");
  }
}

// Where the keyring cannot be used without prompting, a fresh process keeps tokens in memory:
// every call returns, one warning names the reason, and no value is written anywhere.
void expect_memory_only(const FreshLogin& login, const Ran& ran, const std::string& reason) {
  EXPECT_EQ(ran.exit_code, 0);
  const std::string expected_loads =
      "load token: (none)\n"
      "load token: adm-memory-1\n"
      "load veltrin_session: (none)\n";
  EXPECT_EQ(ran.out.substr(0, expected_loads.size()), expected_loads) << ran.out;
  EXPECT_EQ(count_of(ran.out, "warning: "), 1u) << ran.out;
  EXPECT_NE(ran.out.find("warning: " + std::string(kFallbackWarning)), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find(reason), std::string::npos) << "reason missing:\n" << ran.out;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("warning: ", 0) != 0) continue;
    EXPECT_EQ(line.find("memory-"), std::string::npos) << "a token value reached the log: " << line;
  }
  for (const char* value : {"adm-memory-1", "sess-memory-2"}) {
    EXPECT_EQ(login.files_containing(value), std::vector<std::string>{}) << "written in the clear";
  }
}

const std::vector<std::string> kMemoryOps = {
    "load",  "token", "store",           "token",         "adm-memory-1", "load",
    "token", "store", "veltrin_session", "sess-memory-2", "store",        "veltrin_session",
    "",      "load",  "veltrin_session"};

TEST(SecretStoreFallback, NoSessionBusKeepsTokensInMemory) {
  FreshLogin login;
  Ran ran = run(
      [] {
        std::vector<std::string> args = {KORVAN_SECRET_PROBE};
        args.insert(args.end(), kMemoryOps.begin(), kMemoryOps.end());
        return args;
      }(),
      login.env());
  expect_memory_only(login, ran, "no D-Bus session bus");
}

TEST(SecretStoreFallback, KeyringWithoutDefaultCollectionIsNotGivenOne) {
  FreshLogin login;
  Ran ran = probe_in_session(login, kNotUnlocked, kMemoryOps);
  expect_memory_only(login, ran, "no default collection");
  EXPECT_EQ(login.keyring_files(), std::vector<std::string>{}) << "a keyring was created";
}

TEST(SecretStoreFallback, LockedDefaultKeyringIsNeitherUnlockedNorWritten) {
  FreshLogin login;
  // A first login unlocks the keyring (creating it on disk) and stores a token in it.
  Ran first = probe_in_session(login, kUnlocked, {"store", "token", "adm-kept-in-keyring"});
  ASSERT_EQ(first.exit_code, 0);
  ASSERT_EQ(first.out, "") << "the unlocked keyring should be used";

  // The next login does not unlock it: the stored token stays out of reach, nothing prompts.
  Ran locked = probe_in_session(login, kNotUnlocked, kMemoryOps);
  expect_memory_only(login, locked, "locked");

  // The keyring still holds the first token: memory mode neither overwrote nor removed it.
  Ran later = probe_in_session(login, kUnlocked, {"load", "token"});
  EXPECT_EQ(later.out, "load token: adm-kept-in-keyring\n");
}

TEST(SecretStoreFallback, SecretServiceThatNeverAnswersTimesOut) {
  FreshLogin login;
  std::vector<std::string> args = {"dbus-run-session", "--", KORVAN_SILENT_SECRET_SERVICE,
                                   KORVAN_SECRET_PROBE};
  args.insert(args.end(), kMemoryOps.begin(), kMemoryOps.end());
  Ran ran = run(args, login.env());
  expect_memory_only(login, ran, "did not answer");
}

}  // namespace
