/*
 * Writes, replaces, syncs and restricts files through POSIX calls. Failures other than those of
 * open_for_reading go through fail(), which turns the current errno into an Error, so nothing that
 * may change errno can come between a failed call and fail(). Both sync functions call through the
 * shared sync_file pointer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_io.h"

namespace file_io {

namespace {

[[noreturn]] void fail() {
  throw Error(std::strerror(errno));
}

std::atomic<detail::SyncFile> sync_file{&::fsync};

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, Create mode, Access access) {
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Create::New ? O_EXCL : O_TRUNC);
  // Applies only when the file is created, and the process's umask may clear some of these bits.
  const mode_t permissions = access == Access::Executable  ? 0755
                             : access == Access::OwnerOnly ? 0600
                                                           : 0644;
  const int fd = ::open(path.c_str(), flags, permissions);
  if (fd < 0) fail();
  handle_ = fd;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    // A signal interrupted the call before any byte was written, so the same data is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail();
    // write may take less than it was offered: if 4 of 10 bytes went out, the next round offers
    // the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutputFile::sync() {
  if (sync_file.load()(static_cast<int>(handle_)) != 0) fail();
}

void OutputFile::close() {
  const int fd = static_cast<int>(handle_);
  // Cleared before closing, so the destructor does not close the same number again when fail()
  // throws.
  handle_ = -1;
  if (::close(fd) != 0) fail();
}

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail();
}

InputFile open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  // fdopen takes over the descriptor only when it succeeds.
  if (file == nullptr) ::close(fd);
  return InputFile(file);
}

void sync_existing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fail();
  if (sync_file.load()(fd) != 0) {
    // close may overwrite errno, so the sync's own reason is kept for fail().
    const int error = errno;
    ::close(fd);
    errno = error;
    fail();
  }
  ::close(fd);
}

void restrict_to_owner(const std::filesystem::path& file) {
  if (::chmod(file.c_str(), 0600) != 0) fail();
}

void restrict_to_owner(std::FILE* stream) {
  if (::fchmod(::fileno(stream), 0600) != 0) fail();
}

void restrict_folder_to_owner(const std::filesystem::path& folder) {
  struct stat status {};
  // lstat examines a link itself, so a link to a folder is refused as well.
  if (::lstat(folder.c_str(), &status) != 0) fail();
  if (!S_ISDIR(status.st_mode)) {
    // lstat succeeded and set no error, so the reason is supplied here.
    errno = ENOTDIR;
    fail();
  }
  // The mask keeps the group's and others' bits: 0750 leaves 050 and is changed, 0700 leaves 0 and
  // returns.
  if ((status.st_mode & 077) == 0) return;
  if (::chmod(folder.c_str(), 0700) != 0) fail();
}

namespace detail {

void set_sync_file(SyncFile sync) {
  sync_file = sync != nullptr ? sync : &::fsync;
}

}  // namespace detail

}  // namespace file_io
