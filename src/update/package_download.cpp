#include "update/package_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shell/panel_defaults.h"
#include "support/files.h"
#include "support/sha256.h"
#include "support/text.h"
#include "update/update_site.h"

namespace app_updater {

namespace fs = std::filesystem;

namespace {

// The part file, opened when the first bytes of a successful answer arrive, so that a refused
// request leaves no part file behind.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() { close_quietly(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void write(std::string_view chunk) {
    open_if_needed();
    while (!chunk.empty()) {
      const std::size_t piece = std::min(chunk.size(), DOWNLOAD_CHUNK_BYTES);
      const ssize_t n = ::write(fd_, chunk.data(), piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write");
      chunk.remove_prefix(static_cast<std::size_t>(n));
      written_ += n;
    }
  }

  // Closes the file; an answer without a body still leaves an (empty) part file.
  void finish() {
    open_if_needed();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("write");
  }

  std::int64_t written() const { return written_; }

  void close_quietly() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void open_if_needed() {
    if (fd_ >= 0) return;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("create");
  }
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("cannot ") + what + " " + path_.string() + ": " +
                             std::strerror(errno));
  }

  fs::path path_;
  int fd_ = -1;
  std::int64_t written_ = 0;
};

bool is_https(const std::string& url) {
  return text_util::ascii_lower(url.substr(0, 8)) == "https://";
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::string _sha256_file(const fs::path& path) {
  return sha256::file_hex(path);
}

std::int64_t _download_file(const std::string& download_url, const fs::path& dest,
                            std::int64_t min_bytes, const std::string& expected_sha256,
                            std::uint64_t max_bytes) {
  if (!is_https(download_url)) throw std::runtime_error(INSECURE_DOWNLOAD);
  const fs::path target = fs::absolute(dest);
  fs::create_directories(target.parent_path());
  const fs::path part = target.parent_path() / (target.filename().string() + ".part");
  if (files::entry_exists_quietly(part)) fs::remove(part);

  http::Request request =
      site_get(download_url, std::chrono::seconds(panel_defaults::DOWNLOAD_TIMEOUT_SEC));
  request.max_body_bytes = max_bytes;
  PartFile file(part);
  request.sink = [&file](std::string_view chunk) {
    if (!chunk.empty()) file.write(chunk);
  };
  http::Response response;
  try {
    response = http::Client().send(std::move(request));
  } catch (const http::InsecureRedirectError&) {
    throw std::runtime_error(INSECURE_DOWNLOAD);
  } catch (const http::BodyTooLargeError&) {
    file.close_quietly();
    remove_quietly(part);
    throw;
  }
  response.raise_for_status();
  file.finish();

  const std::int64_t count = file.written();
  if (count < min_bytes) {
    remove_quietly(part);
    throw std::runtime_error(DOWNLOAD_TOO_SMALL);
  }
  if (!expected_sha256.empty() && _sha256_file(part) != text_util::ascii_lower(expected_sha256)) {
    remove_quietly(part);
    throw std::runtime_error(CHECKSUM_MISMATCH);
  }
  if (files::entry_exists_quietly(target)) fs::remove(target);
  fs::rename(part, target);
  return count;
}

std::int64_t _verify_download(const fs::path& path, std::int64_t min_bytes,
                              const std::string& expected_sha256) {
  const auto size = static_cast<std::int64_t>(fs::file_size(path));
  if (size < min_bytes) throw std::runtime_error(DOWNLOAD_TOO_SMALL);
  if (!expected_sha256.empty() && _sha256_file(path) != text_util::ascii_lower(expected_sha256)) {
    throw std::runtime_error(CHECKSUM_MISMATCH);
  }
  return size;
}

}  // namespace app_updater
