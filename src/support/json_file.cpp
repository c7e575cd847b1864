#include "support/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/random.h"

namespace json_file {

namespace fs = std::filesystem;

std::string format(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return buffer.str();
}

Json read(const fs::path& path) {
  std::string text = read_text(path);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw std::runtime_error(path.filename().string() + ": " + e.what());
  }
}

namespace {

std::atomic<detail::SyncFile> sync_file{&::fsync};

// Closes the descriptor however the write ends.
class TempFile {
 public:
  explicit TempFile(fs::path path)
      : path_(std::move(path)),
        fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool opened() const { return fd_ >= 0; }

  // 0, or the errno of the first step that failed.
  int write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // Syncs and closes; the first error wins, and the descriptor is closed either way.
  int sync_and_close() {
    const int synced = sync_file.load()(fd_) == 0 ? 0 : errno;
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return synced != 0 ? synced : closed;
  }

 private:
  fs::path path_;
  int fd_;
};

}  // namespace

void write_text_atomic(const fs::path& path, std::string_view text) {
  const fs::path target = fs::absolute(path);
  const fs::path temp =
      target.parent_path() / ("." + target.filename().string() + "." + random_hex(6) + ".tmp");
  const auto fail = [&](const char* what, int error) {
    ::unlink(temp.c_str());
    throw std::runtime_error(std::string(what) + " " + target.string() + ": " +
                             std::strerror(error));
  };
  {
    TempFile file(temp);
    if (!file.opened()) {
      throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
    }
    int error = file.write_all(text);
    if (error == 0) error = file.sync_and_close();
    if (error != 0) fail("cannot write", error);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) fail("cannot replace", errno);
}

namespace detail {

void set_sync_file(SyncFile sync) {
  sync_file = sync != nullptr ? sync : &::fsync;
}

}  // namespace detail

void write(const fs::path& path, const Json& value) {
  write_text_atomic(path, format(value));
}

}  // namespace json_file
