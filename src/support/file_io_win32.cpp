#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_io.h"
#include "support/utf16.h"

namespace file_io {

namespace {

[[noreturn]] void fail() {
  throw Error(utf16::error_text(GetLastError()));
}

std::atomic<detail::SyncFile> sync_file{nullptr};  // nullptr: FlushFileBuffers

// The errno value nearest to a Windows error, for callers that report strerror(errno).
int errno_for(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, Create mode, Access) {
  // A reparse point (symbolic link, junction) in the file's place is opened as itself, never
  // followed; it is then refused below.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, mode == Create::New ? CREATE_NEW : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail();
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    throw Error("the file is a link");
  }
  if (mode == Create::Truncate && !SetEndOfFile(file)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    throw Error(utf16::error_text(code));
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

OutputFile::~OutputFile() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

void OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), data.data(), piece, &written, nullptr) || written == 0) {
      fail();
    }
    data.remove_prefix(written);
  }
}

void OutputFile::sync() {
  if (const detail::SyncFile replaced = sync_file.load()) {
    if (replaced(-1) != 0) throw Error(std::strerror(errno));
    return;
  }
  if (!FlushFileBuffers(as_handle(handle_))) fail();
}

void OutputFile::close() {
  HANDLE file = as_handle(handle_);
  handle_ = -1;
  if (!CloseHandle(file)) fail();
}

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // While another writer's replace of the same file is under way, or a virus scanner or indexer
  // has it open, Windows refuses for a moment with "Access denied": try again for up to a second.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return;
    }
    const DWORD code = GetLastError();
    const bool passing = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!passing || attempt == 100) throw Error(utf16::error_text(code));
    Sleep(10);
  }
}

InputFile open_for_reading(const std::filesystem::path& path) {
  // Shared for deletion too, so that replace() can swap a new copy in while a reader still has
  // the old one open (_wfopen would make that fail with "Access denied"). The handle is not
  // inherited by child programs.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_for(GetLastError());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(file);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) _close(fd);
  return InputFile(stream);
}

void sync_existing(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  if (const detail::SyncFile replaced = sync_file.load()) {
    if (replaced(-1) != 0) throw Error(std::strerror(errno));
    return;
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail();
  const bool flushed = FlushFileBuffers(file) != 0;
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!flushed) throw Error(utf16::error_text(code));
}

// Files and folders under the user's profile inherit its access list, which admits the user,
// the system and administrators only: nothing to narrow here.
void restrict_to_owner(const std::filesystem::path&) {}
void restrict_to_owner(std::FILE*) {}
void restrict_folder_to_owner(const std::filesystem::path&) {}

namespace detail {

void set_sync_file(SyncFile sync) {
  sync_file = sync;
}

}  // namespace detail

}  // namespace file_io
