// The session's lock is an flock on <runtime>/<name>.lock and its channel a Unix socket at
// <runtime>/<name>.sock, where <runtime> is XDG_RUNTIME_DIR (private to the user), else a private
// folder of a random name in the temporary folder, recorded in the user's cache folder. The
// kernel drops the flock with its holder, and the next holder replaces the socket file of a dead
// one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/instance_channel.h"
#include "support/logging.h"
#include "support/xdg_dirs.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRequest = "forward\n";
constexpr const char* kDone = "ok\n";
constexpr const char* kBusy = "busy\n";
constexpr int kAnswerSeconds = 10;

spdlog::logger& log() {
  return logging::get("single_instance");
}

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A real folder of this user that no other account can enter.
bool is_private_folder(const fs::path& dir) {
  struct stat info {};
  return lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

// The user's own folder that records the session folder: $XDG_CACHE_HOME (or ~/.cache)
// /korvan-session, private.
fs::path record_dir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const fs::path base =
      (cache != nullptr && *cache == '/') ? fs::path(cache) : xdg_dirs::home() / ".cache";
  const fs::path dir = base / "korvan-session";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw failure("cannot make " + dir.string());
  }
  if (!is_private_folder(dir)) {
    throw std::runtime_error(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

// Without XDG_RUNTIME_DIR: a folder with a random name in the temporary folder, made by mkdtemp
// (so no other account can have made it first), its path recorded in the user's own cache
// folder. Every start of the user reads the same record; the start that finds none, or finds
// the recorded folder gone or no longer private, makes a new one. An flock on the record keeps
// two starts from making two.
fs::path private_temp_dir() {
  const fs::path records = record_dir();
  const fs::path record = records / "folder";
  const fs::path guard = records / "folder.lock";
  const int lock = open(guard.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) throw failure("cannot open " + guard.string());
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }  // drops the flock
  } unlock{lock};
  if (flock(lock, LOCK_EX) != 0) throw failure("cannot lock " + guard.string());
  {
    std::ifstream in(record);
    std::string recorded;
    if (std::getline(in, recorded) && !recorded.empty() && recorded.front() == '/' &&
        is_private_folder(recorded)) {
      return fs::path(recorded);
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp != nullptr && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
  std::string pattern =
      (base / ("korvan-session-" + std::to_string(getuid()) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw failure("cannot make a folder in " + base.string());
  const fs::path written = records / "folder.new";
  {
    std::ofstream out(written, std::ios::trunc);
    out << pattern << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write " + written.string());
  }
  if (rename(written.c_str(), record.c_str()) != 0)
    throw failure("cannot write " + record.string());
  log().info("session folder {}", pattern);
  return fs::path(pattern);
}

// The folder that holds the lock and the socket: XDG_RUNTIME_DIR, private to the user, else a
// private folder in the temporary folder (a fixed name there could be made first by another
// account).
fs::path channel_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return fs::path(runtime);
  return private_temp_dir();
}

sockaddr_un socket_address(const std::string& name) {
  const std::string path = (channel_dir() / (name + ".sock")).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

void set_timeouts(int fd, int seconds) {
  timeval limit{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64 && read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

void write_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

class SocketChannel final : public InstanceChannel {
 public:
  bool try_lock(const std::string& name) override {
    const fs::path path = channel_dir() / (name + ".lock");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw failure("cannot open " + path.string());
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) return false;
      errno = error;
      throw failure("cannot lock " + path.string());
    }
    // The descriptor stays open until the process ends; the kernel then drops the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    held_name_ = name;
    return true;
  }

  void serve(std::function<bool()> bring_forward) override {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_name_.empty() || serving_) return;
      serving_ = true;
      name = held_name_;
    }
    try {
      const sockaddr_un address = socket_address(name);
      unlink(address.sun_path);  // a dead primary's socket; the lock makes it ours to replace
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) throw failure("socket");
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd, 8) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        throw failure(std::string("cannot listen on ") + address.sun_path);
      }
      std::thread([fd, bring_forward = std::move(bring_forward)] {
        for (;;) {
          const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            log().warn("second start channel: {}", std::strerror(errno));
            return;
          }
          set_timeouts(client, kAnswerSeconds);
          bool done = false;
          if (read_line(client) == kRequest) {
            try {
              done = bring_forward();
            } catch (const std::exception& e) {
              log().warn("bring forward: {}", e.what());
            }
          }
          write_all(client, done ? kDone : kBusy);
          close(client);
        }
      }).detach();
    } catch (const std::exception& e) {
      log().warn("a second start cannot reach this panel: {}", e.what());
    }
  }

  bool ask_primary(const std::string& name) override {
    const sockaddr_un address = socket_address(name);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw failure("socket");
    bool done = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      set_timeouts(fd, kAnswerSeconds);
      write_all(fd, kRequest);
      done = read_line(fd) == kDone;
    }
    close(fd);
    return done;
  }

 private:
  std::mutex mutex_;
  std::string held_name_;
  bool serving_ = false;
};

}  // namespace

template <>
InstanceChannel& make_default<InstanceChannel>() {
  static auto* instance = new SocketChannel();
  return *instance;
}

}  // namespace platform
