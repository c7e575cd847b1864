#include "support/zip.h"

#include <zip.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_io.h"
#include "support/logging.h"
#include "support/path_text.h"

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
  file_io::InputFile file = file_io::open_for_reading(path);
  if (!file) throw std::runtime_error("Не удалось открыть архив " + path_text(path));
  zip_error_t error;
  zip_error_init(&error);
  // The source owns the file from here on, also when it cannot be made.
  zip_source_t* source = zip_source_filep_create(file.release(), offset, length, &error);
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

// Unix file type bits of a member's external attributes (upper 16 bits).
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;
constexpr zip_uint32_t kUnixAnyExecute = 0111;

bool is_symlink_member(::zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
}

bool is_executable_member(::zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  return zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
         opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixAnyExecute) != 0;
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
      throw std::runtime_error("В папке распаковки ссылка вместо папки: " + path_text(current));
    }
    if (!fs::exists(status)) fs::create_directory(current);
  }
}

void write_member(::zip_t* archive, zip_uint64_t index, const fs::path& destination) {
  Member member(zip_fopen_index(archive, index, 0));
  if (!member) throw std::runtime_error(zip_strerror(archive));
  const std::string cannot_write = "Не удалось записать файл " + path_text(destination);
  std::unique_ptr<file_io::OutputFile> out;
  try {
    out = std::make_unique<file_io::OutputFile>(destination, file_io::Create::Truncate,
                                                is_executable_member(archive, index));
  } catch (const file_io::Error&) {
    throw std::runtime_error("Не удалось создать файл " + path_text(destination));
  }
  std::vector<char> chunk(kCopyChunk);
  while (true) {
    const zip_int64_t got = zip_fread(member.get(), chunk.data(), chunk.size());
    if (got < 0) throw std::runtime_error(zip_file_strerror(member.get()));
    if (got == 0) break;
    try {
      out->write(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    } catch (const file_io::Error&) {
      throw std::runtime_error(cannot_write);
    }
  }
  try {
    out->close();
  } catch (const file_io::Error&) {
    throw std::runtime_error(cannot_write);
  }
}

// A part of a member name without a leading drive ("C:", "C:name"), wherever in the name it
// stands: appended to a Windows path, a part with a drive replaces the path before it and takes
// the member to that drive's current folder. Dropped on every system, so that an archive unpacks
// alike everywhere; where the system's paths read any other prefix before a colon as a drive,
// that prefix goes too.
std::string without_drive(std::string part) {
  while (part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':') {
    part.erase(0, 2);
  }
  while (text_path(part).has_root_path()) {
    const auto colon = part.find(':');
    if (colon == std::string::npos) return "";
    part.erase(0, colon + 1);
  }
  return part;
}

}  // namespace

std::optional<fs::path> safe_member_path(std::string_view member_name) {
  std::vector<std::string> parts;
  std::string part;
  auto finish_part = [&] {
    part = without_drive(std::move(part));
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
  if (parts.empty()) return std::nullopt;
  fs::path out;
  for (const auto& p : parts) out /= text_path(p);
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
