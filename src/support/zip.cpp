#include "support/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/logging.h"

namespace zip_archive {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunk = 262144;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_directory_member(std::string_view name) {
  return !name.empty() && is_separator(name.back());
}

struct ArchiveCloser {
  void operator()(::zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<::zip_t, ArchiveCloser>;

struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

std::string error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text != nullptr ? text : "unreadable ZIP archive";
}

Archive open_archive(const fs::path& path, std::uint64_t offset, std::int64_t length) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(path.c_str(), offset, length, &error);
  if (source == nullptr) {
    const std::string text = error_text(&error);
    zip_error_fini(&error);
    throw std::runtime_error(text);
  }
  ::zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    const std::string text = error_text(&error);
    zip_error_fini(&error);
    throw std::runtime_error(text);
  }
  zip_error_fini(&error);
  return Archive(archive);
}

bool is_symlink_member(::zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

mode_t file_mode(::zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0) {
    return 0755;
  }
  return 0644;
}

// Creates the folders of `relative` below `target`, refusing to pass through a symbolic link
// that something else may have put there.
void make_folders(const fs::path& target, const fs::path& relative) {
  fs::path current = target;
  for (const auto& part : relative) {
    current /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(current, ec);
    if (fs::is_symlink(status)) {
      throw std::runtime_error("В папке распаковки ссылка вместо папки: " + current.string());
    }
    if (!fs::exists(status)) fs::create_directory(current);
  }
}

void write_member(::zip_t* archive, zip_uint64_t index, const fs::path& destination) {
  Member member(zip_fopen_index(archive, index, 0));
  if (!member) throw std::runtime_error(zip_strerror(archive));
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        file_mode(archive, index));
  if (fd < 0) throw std::runtime_error("Не удалось создать файл " + destination.string());
  std::vector<char> chunk(kCopyChunk);
  bool ok = true;
  std::string failure;
  while (ok) {
    const zip_int64_t got = zip_fread(member.get(), chunk.data(), chunk.size());
    if (got < 0) {
      failure = zip_file_strerror(member.get());
      ok = false;
      break;
    }
    if (got == 0) break;
    const char* data = chunk.data();
    zip_int64_t left = got;
    while (left > 0) {
      const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
      if (written <= 0) {
        failure = "Не удалось записать файл " + destination.string();
        ok = false;
        break;
      }
      data += written;
      left -= written;
    }
  }
  if (::close(fd) != 0 && ok) {
    failure = "Не удалось записать файл " + destination.string();
    ok = false;
  }
  if (!ok) throw std::runtime_error(failure);
}

}  // namespace

std::optional<fs::path> safe_member_path(std::string_view member_name) {
  std::vector<std::string> parts;
  std::string part;
  auto finish_part = [&] {
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    part.clear();
  };
  for (char c : member_name) {
    if (is_separator(c)) {
      finish_part();
    } else {
      part.push_back(c);
    }
  }
  finish_part();
  // A drive letter ("C:" or "C:name") only ever stands at the very start.
  if (!parts.empty() && member_name.size() >= 2 && !is_separator(member_name[0]) &&
      std::isalpha(static_cast<unsigned char>(member_name[0])) && member_name[1] == ':') {
    parts.front().erase(0, 2);
    if (parts.front().empty() || parts.front() == "." || parts.front() == "..") {
      parts.erase(parts.begin());
    }
  }
  if (parts.empty()) return std::nullopt;
  fs::path out;
  for (const auto& p : parts) out /= p;
  return out;
}

void extract_all(const fs::path& archive_path, const fs::path& target, std::uint64_t offset,
                 std::int64_t length) {
  Archive archive = open_archive(archive_path, offset, length);
  fs::create_directories(target);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) throw std::runtime_error(zip_strerror(archive.get()));
    const std::string_view name(raw_name);
    if (is_symlink_member(archive.get(), index)) {
      logging::get("zip").warn("unzip: symbolic link member skipped: {}", name);
      continue;
    }
    const auto relative = safe_member_path(name);
    if (!relative) continue;
    if (is_directory_member(name)) {
      make_folders(target, *relative);
      continue;
    }
    make_folders(target, relative->parent_path());
    write_member(archive.get(), index, target / *relative);
  }
}

}  // namespace zip_archive
