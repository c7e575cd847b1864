#include "support/zip.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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

// The archive's bytes, read through a libzip source over the same region the archive is opened
// from, so that offsets mean what they mean to libzip.
class RawArchive {
 public:
  RawArchive(const fs::path& path, std::uint64_t offset, std::int64_t length) {
    file_io::InputFile file = file_io::open_for_reading(path);
    if (!file) throw std::runtime_error("Не удалось открыть архив " + path_text(path));
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_filep_create(file.release(), offset, length, &error);
    zip_error_fini(&error);
    if (source_ == nullptr || zip_source_open(source_) != 0) throw unreadable();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source_, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      throw unreadable();
    }
    size_ = stat.size;
  }
  RawArchive(const RawArchive&) = delete;
  RawArchive& operator=(const RawArchive&) = delete;
  ~RawArchive() {
    if (source_ == nullptr) return;
    zip_source_close(source_);
    zip_source_free(source_);
  }

  std::uint64_t size() const { return size_; }

  // `count` bytes from `at`; throws when they are not all there.
  std::vector<unsigned char> read(std::uint64_t at, std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (at > size_ || count > size_ - at ||
        zip_source_seek(source_, static_cast<zip_int64_t>(at), SEEK_SET) != 0) {
      throw unreadable();
    }
    std::size_t done = 0;
    while (done < count) {
      const zip_int64_t got = zip_source_read(source_, bytes.data() + done, count - done);
      if (got <= 0) throw unreadable();
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  static std::runtime_error unreadable() {
    return std::runtime_error("Не удалось прочитать оглавление архива");
  }

  zip_source_t* source_ = nullptr;
  std::uint64_t size_ = 0;
};

std::uint64_t little_endian(const std::vector<unsigned char>& bytes, std::size_t at,
                            std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | bytes.at(at + i - 1);
  return value;
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kAll32 = 0xFFFFFFFF;

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
};

// The archive's one end-of-central-directory record. The record is looked for from the end,
// where readers differ in which of several they take; an archive holding more than one (say,
// a second hidden in the first one's comment) means different things to different readers
// and is refused.
Directory find_directory(RawArchive& raw) {
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), 22 + 65535));
  const std::uint64_t tail_at = raw.size() - tail_size;
  const auto tail = raw.read(tail_at, tail_size);
  std::optional<std::size_t> found;
  for (std::size_t at = tail_size >= 22 ? tail_size - 22 + 1 : 0; at-- > 0;) {
    if (little_endian(tail, at, 4) != kEndOfDirectory) continue;
    // A record is one whose comment ends within the file and whose directory lies before it
    // (or is marked as kept in the ZIP64 record); other matches are bytes of member data.
    const std::uint64_t comment_size = little_endian(tail, at + 20, 2);
    const std::uint64_t directory_size = little_endian(tail, at + 12, 4);
    const std::uint64_t directory_at = little_endian(tail, at + 16, 4);
    const bool zip64 = directory_at == kAll32 || directory_size == kAll32;
    if (at + 22 + comment_size > tail_size) continue;
    if (!zip64 && directory_at + directory_size > tail_at + at) continue;
    if (found) throw std::runtime_error(SEVERAL_DIRECTORIES);
    found = at;
  }
  if (!found) throw std::runtime_error("Не удалось прочитать оглавление архива");
  const std::size_t at = *found;
  Directory directory{little_endian(tail, at + 10, 2), little_endian(tail, at + 16, 4)};
  if ((directory.entries == 0xFFFF || directory.offset == kAll32) && tail_at + at >= 20) {
    const auto locator = raw.read(tail_at + at - 20, 20);
    if (little_endian(locator, 0, 4) == kZip64Locator) {
      const auto end = raw.read(little_endian(locator, 8, 8), 56);
      if (little_endian(end, 0, 4) != kZip64End) {
        throw std::runtime_error("Не удалось прочитать оглавление архива");
      }
      directory = {little_endian(end, 32, 8), little_endian(end, 48, 8)};
    }
  }
  return directory;
}

// Refuses an archive in which two members' stored bytes (local header, name, extra field and
// data) share any byte: such an archive makes one stored member unpack many times over. The
// directory read here must list as many members as the extractor sees (`member_count`), or
// the check would be about another archive than the one unpacked.
void refuse_overlapping_members(RawArchive& raw, std::uint64_t member_count) {
  struct Span {
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::vector<Span> spans;
  const Directory directory = find_directory(raw);
  if (directory.entries != member_count) throw std::runtime_error(SEVERAL_DIRECTORIES);
  std::uint64_t at = directory.offset;
  for (std::uint64_t i = 0; i < directory.entries; ++i) {
    const auto header = raw.read(at, 46);
    if (little_endian(header, 0, 4) != kCentralHeader) {
      throw std::runtime_error("Не удалось прочитать оглавление архива");
    }
    std::uint64_t stored = little_endian(header, 20, 4);
    std::uint64_t local = little_endian(header, 42, 4);
    const std::uint64_t name_size = little_endian(header, 28, 2);
    const std::uint64_t extra_size = little_endian(header, 30, 2);
    const std::uint64_t comment_size = little_endian(header, 32, 2);
    // ZIP64 sizes and offset, in this order, for the fields that hold all ones.
    const auto extra = raw.read(at + 46 + name_size, static_cast<std::size_t>(extra_size));
    for (std::size_t field = 0; field + 4 <= extra.size();) {
      const std::uint64_t id = little_endian(extra, field, 2);
      const std::size_t size = static_cast<std::size_t>(little_endian(extra, field + 2, 2));
      if (id == 1) {
        std::size_t next = field + 4;
        const std::size_t field_end = std::min(field + 4 + size, extra.size());
        const auto take = [&](std::uint64_t& value) {
          if (value != kAll32 || next + 8 > field_end) return;
          value = little_endian(extra, next, 8);
          next += 8;
        };
        if (little_endian(header, 24, 4) == kAll32) next += 8;  // the unpacked size
        take(stored);
        take(local);
      }
      field += 4 + size;
    }
    const auto local_header = raw.read(local, 30);
    if (little_endian(local_header, 0, 4) != kLocalHeader) {
      throw std::runtime_error("Не удалось прочитать оглавление архива");
    }
    const std::uint64_t data =
        local + 30 + little_endian(local_header, 26, 2) + little_endian(local_header, 28, 2);
    spans.push_back({local, data + stored});
    at += 46 + name_size + extra_size + comment_size;
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) throw std::runtime_error(OVERLAPPING_MEMBERS);
  }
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

// Writes one member; `budget` is what the archive may still write in all, and shrinks.
void write_member(::zip_t* archive, zip_uint64_t index, const fs::path& destination,
                  std::uint64_t& budget) {
  Member member(zip_fopen_index(archive, index, 0));
  if (!member) throw std::runtime_error(zip_strerror(archive));
  const std::string cannot_write = "Не удалось записать файл " + path_text(destination);
  std::unique_ptr<file_io::OutputFile> out;
  try {
    out = std::make_unique<file_io::OutputFile>(destination, file_io::Create::Truncate,
                                                is_executable_member(archive, index)
                                                    ? file_io::Access::Executable
                                                    : file_io::Access::Shared);
  } catch (const file_io::Error&) {
    throw std::runtime_error("Не удалось создать файл " + path_text(destination));
  }
  std::vector<char> chunk(kCopyChunk);
  while (true) {
    const zip_int64_t got = zip_fread(member.get(), chunk.data(), chunk.size());
    if (got < 0) throw std::runtime_error(zip_file_strerror(member.get()));
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > budget) throw std::runtime_error(TOO_LARGE_UNPACKED);
    budget -= static_cast<std::uint64_t>(got);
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

// A part of a member name without a leading drive ("C:", "C:name") where the system's paths
// have drives: appended to a Windows path, a part with a drive replaces the path before it and
// takes the member to that drive's current folder, wherever in the name it stands. Elsewhere a
// colon is an ordinary character and the part is kept as it is.
std::string without_drive(std::string part) {
  while (text_path(part).has_root_path()) {
    const auto colon = part.find(':');
    if (colon == std::string::npos) return "";
    part.erase(0, colon + 1);
  }
  return part;
}

// Refuses, before anything is written, an archive with more members, longer names or more
// declared bytes than `limits` allow, or with members that share their stored bytes.
void check_limits(::zip_t* archive, const fs::path& path, std::uint64_t offset, std::int64_t length,
                  const Limits& limits) {
  const auto count = static_cast<std::uint64_t>(zip_get_num_entries(archive, 0));
  if (count > limits.max_members) throw std::runtime_error(TOO_MANY_MEMBERS);
  std::uint64_t declared = 0;
  for (std::uint64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
      throw std::runtime_error(zip_strerror(archive));
    }
    if ((stat.valid & ZIP_STAT_NAME) != 0 && std::strlen(stat.name) > limits.max_name_bytes) {
      throw std::runtime_error(NAME_TOO_LONG);
    }
    if ((stat.valid & ZIP_STAT_SIZE) != 0) {
      declared += std::min<std::uint64_t>(stat.size, limits.max_total_bytes);
      if (declared > limits.max_total_bytes) throw std::runtime_error(TOO_LARGE_UNPACKED);
    }
  }
  RawArchive raw(path, offset, length);
  refuse_overlapping_members(raw, count);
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
                 std::int64_t length, const Limits& limits) {
  Archive archive = open_archive(archive_path, offset, length);
  check_limits(archive.get(), archive_path, offset, length, limits);
  std::uint64_t budget = limits.max_total_bytes;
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
    write_member(archive.get(), index, target / *relative, budget);
  }
}

}  // namespace zip_archive
