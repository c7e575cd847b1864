// Files written piece by piece and replaced atomically, opened the same way on every target:
// never through a symbolic link, never inherited by child programs, paths in the system's own
// encoding (UTF-16 on Windows).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace file_io {

// A failed file operation; what() is the system's reason ("Permission denied").
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Create {
  New,       // fails when the file exists
  Truncate,  // an existing file is emptied (a symbolic link there is refused)
};

// Who may read a new file, where the system has the notion (POSIX modes; on Windows the folder's
// inherited access applies). An existing file keeps its own.
enum class Access {
  Shared,      // 0644: the owner writes, everyone reads
  Executable,  // 0755: and everyone runs it
  OwnerOnly,   // 0600: the owner alone reads and writes
};

class OutputFile {
 public:
  OutputFile(const std::filesystem::path& path, Create mode, Access access = Access::Shared);
  ~OutputFile();  // closes quietly when close() was not called
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view data);
  // Flushes the file's data to the disk.
  void sync();
  void close();

 private:
  std::intptr_t handle_;  // a file descriptor or a Windows HANDLE
};

// Renames `from` over `to`, replacing an existing file in one step.
void replace(const std::filesystem::path& from, const std::filesystem::path& to);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens an existing file for reading in binary mode; empty when it cannot be opened (errno then
// tells why). While it is open, replace() can still put a new file in its place.
InputFile open_for_reading(const std::filesystem::path& path);

// Flushes an existing file's data, or a folder's entries, to the disk (a folder is left as it is
// where the system has no such notion). Throws Error with the system's reason.
void sync_existing(const std::filesystem::path& path);

// Leaves an existing file, or an open stream's file, readable and writable by its owner only
// (0600) where the system has the notion. Throws Error with the system's reason.
void restrict_to_owner(const std::filesystem::path& file);
void restrict_to_owner(std::FILE* stream);

// Leaves an existing folder of the user's open to its owner only (0700) where the system has the
// notion; a folder already closed to others is left untouched. Throws Error with the system's
// reason.
void restrict_folder_to_owner(const std::filesystem::path& folder);

// Makes a new folder named `prefix` and random letters under `base`, readable and writable by
// the owner only where the system has the notion. Throws std::runtime_error naming `base`.
std::filesystem::path make_fresh_folder(const std::filesystem::path& base,
                                        const std::string& prefix);

namespace detail {

// The call that flushes a written file to disk (fsync on the descriptor); tests make it fail.
// nullptr restores it. On Windows a replacement is called with -1 instead of FlushFileBuffers.
using SyncFile = int (*)(int fd);
void set_sync_file(SyncFile sync);

}  // namespace detail

}  // namespace file_io
