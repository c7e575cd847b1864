// The Linux session lock and channel for real: flock and a Unix socket, with a second start
// played by a forked child (a second open of the lock file, as another process makes).
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/instance_channel.h"
#include "support/random.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvValue {
 public:
  EnvValue(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    test_env::set_env(name, value);
  }
  ~EnvValue() { test_env::set_env(name_, old_ ? old_->c_str() : nullptr); }
  EnvValue(const EnvValue&) = delete;
  EnvValue& operator=(const EnvValue&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// Without XDG_RUNTIME_DIR the session folder lies in the temporary folder, where another account
// may already have made the folder a fixed name would use: the lock still works, and a second
// start reaches the first instead of running beside it.
TEST(InstanceChannelLinux, ATemporaryFolderMadeByAnotherAccountDoesNotBreakTheLock) {
  const fs::path tmp = test_env::make_dir("channel-tmp");
  const fs::path cache = test_env::make_dir("channel-cache");
  EnvValue no_runtime("XDG_RUNTIME_DIR", nullptr);
  EnvValue use_tmp("TMPDIR", tmp.c_str());
  EnvValue use_cache("XDG_CACHE_HOME", cache.c_str());
  // The name a fixed folder would have, made first and open to everyone.
  const fs::path squatted = tmp / ("korvan-session-" + std::to_string(getuid()));
  fs::create_directory(squatted);
  chmod(squatted.c_str(), 0777);
  if (getuid() == 0) {
    EXPECT_EQ(chown(squatted.c_str(), 65534, 65534), 0);
  }

  platform::InstanceChannel& channel = platform::make_default<platform::InstanceChannel>();
  const std::string name = "test-panel-" + random_hex(4);
  ASSERT_NO_THROW(EXPECT_TRUE(channel.try_lock(name)));
  std::atomic<int> forwarded{0};
  channel.serve([&] {
    ++forwarded;
    return true;
  });

  const pid_t second = fork();
  if (second == 0) {
    int code = 0;
    try {
      if (channel.try_lock(name))
        code = 1;
      else if (!channel.ask_primary(name))
        code = 2;
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  int status = -1;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "1: the lock was free, 2: the primary did not answer, 3: it threw; " << status;
  EXPECT_EQ(forwarded.load(), 1);

  // The folder in use is a private one of this user, recorded where only the user can write.
  std::ifstream record(cache / "korvan-session" / "folder");
  std::string folder;
  ASSERT_TRUE(std::getline(record, folder));
  EXPECT_NE(fs::path(folder), squatted);
  EXPECT_EQ(fs::path(folder).parent_path(), tmp);
  struct stat info {};
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(fs::path(folder) / (name + ".sock")));
  EXPECT_TRUE(fs::is_empty(squatted)) << "nothing of this user's went into the other's folder";
}
#endif
