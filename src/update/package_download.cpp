/*
 * Streams a package over https into a temporary file beside its destination and gives it the final
 * name once its tests pass. Chunks from the HTTP client go through a sink into the part-file
 * writer, which opens the file on first use. After the transfer the order is fixed: check the
 * status, close the file, test the size, hash it, then replace the destination. A separate
 * function applies the size and checksum tests to a file already on disk.
 */
#include "update/package_download.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "shell/panel_defaults.h"
#include "support/file_io.h"
#include "support/files.h"
#include "support/path_text.h"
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

  void write(std::string_view chunk) {
    open_if_needed();
    while (!chunk.empty()) {
      // Caps each write at DOWNLOAD_CHUNK_BYTES: a chunk of 600000 bytes is written as 262144,
      // 262144 and 75712.
      const std::size_t piece = std::min(chunk.size(), DOWNLOAD_CHUNK_BYTES);
      guarded("write", [&] { file_->write(chunk.substr(0, piece)); });
      chunk.remove_prefix(piece);
      written_ += static_cast<std::int64_t>(piece);
    }
  }

  // Closes the file; an answer without a body still leaves an (empty) part file.
  void finish() {
    open_if_needed();
    guarded("write", [&] { file_->close(); });
  }

  std::int64_t written() const { return written_; }

  // Closes the file without a word, so that it can be removed (Windows removes no open file).
  void close_quietly() { file_.reset(); }

 private:
  void open_if_needed() {
    // Opening truncates, so it must happen once per download; later writes would otherwise wipe
    // the earlier ones.
    if (file_) return;
    guarded("create", [&] {
      file_ = std::make_unique<file_io::OutputFile>(path_, file_io::Create::Truncate);
    });
  }
  // Rethrows file errors with the action and the path in the text; other exceptions pass through
  // unchanged.
  template <class Work>
  void guarded(const char* what, Work work) {
    try {
      work();
    } catch (const file_io::Error& e) {
      throw std::runtime_error(std::string("cannot ") + what + " " + path_text(path_) + ": " +
                               e.what());
    }
  }

  fs::path path_;
  std::unique_ptr<file_io::OutputFile> file_;
  std::int64_t written_ = 0;
};

bool is_https(const std::string& url) {
  // An address shorter than eight characters gives a shorter substring, which simply fails the
  // comparison.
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

std::int64_t download_file(const std::string& download_url, const fs::path& dest,
                           std::int64_t min_bytes, const std::string& expected_sha256,
                           std::uint64_t max_bytes, const PackageCheck& check) {
  if (!is_https(download_url)) throw std::runtime_error(INSECURE_DOWNLOAD);
  // For a bare file name the parent path would be empty; the absolute form gives
  // create_directories a real folder.
  const fs::path target = fs::absolute(dest);
  fs::create_directories(target.parent_path());
  fs::path part = target;
  part += ".part";
  // A leftover that cannot be removed throws here, before anything is requested.
  if (files::entry_exists_quietly(part)) fs::remove(part);

  http::Request request =
      site_get(download_url, std::chrono::seconds(panel_defaults::DOWNLOAD_TIMEOUT_SEC));
  request.max_body_bytes = max_bytes;
  PartFile file(part);
  // The sink holds a reference to the writer, which therefore has to outlive the send below. Empty
  // chunks are dropped so that they do not create the file.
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
  // Must precede finish(), which creates the part file even when no body arrived.
  response.raise_for_status();
  file.finish();

  const std::int64_t count = file.written();
  if (count < min_bytes) {
    remove_quietly(part);
    throw std::runtime_error(DOWNLOAD_TOO_SMALL);
  }
  if (!expected_sha256.empty() || check) {
    // One reading of the package serves both tests.
    const std::string digest = _sha256_file(part);
    // Our digest is in lower case, so the expected one is lowered too and may be given in either
    // case.
    if (!expected_sha256.empty() && digest != text_util::ascii_lower(expected_sha256)) {
      remove_quietly(part);
      throw std::runtime_error(CHECKSUM_MISMATCH);
    }
    if (check) {
      try {
        check(digest);
      } catch (...) {
        remove_quietly(part);
        throw;
      }
    }
  }
  // The earlier file goes only after the new one has passed, so a refused package leaves it in
  // place.
  if (files::entry_exists_quietly(target)) fs::remove(target);
  fs::rename(part, target);
  return count;
}

std::int64_t verify_download(const fs::path& path, std::int64_t min_bytes,
                             const std::string& expected_sha256) {
  // A missing or unreadable file throws the file system's own error here, not one of the updater's
  // texts.
  const auto size = static_cast<std::int64_t>(fs::file_size(path));
  if (size < min_bytes) throw std::runtime_error(DOWNLOAD_TOO_SMALL);
  if (!expected_sha256.empty() && _sha256_file(path) != text_util::ascii_lower(expected_sha256)) {
    throw std::runtime_error(CHECKSUM_MISMATCH);
  }
  return size;
}

}  // namespace app_updater
