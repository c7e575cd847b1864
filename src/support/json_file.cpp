/*
 * Turns JSON values into files and back. Reading runs from read() through read_text(), which
 * collects the raw bytes, to the parser. Writing runs from write() through format() to
 * write_text_atomic(), which fills, syncs and closes a new temporary file before it takes the
 * target's place. Failures to open, read, parse or write leave as std::runtime_error with the
 * file's name in the message.
 */
#include "support/json_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "support/file_io.h"
#include "support/path_text.h"
#include "support/random.h"

namespace json_file {

namespace fs = std::filesystem;

std::string format(const Json& value) {
  // With `replace`, invalid UTF-8 in a string becomes U+FFFD; the default handler would throw
  // instead.
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  const std::string_view end = line_end();
  if (end == "\n") return text;
  // The dump breaks lines only between members: line breaks inside strings are escaped.
  std::string out;
  // Room for one extra byte per line break: 800 bytes of text reserve 900, enough for 100 breaks.
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

std::string read_text(const fs::path& path) {
  const file_io::InputFile in = file_io::open_for_reading(path);
  if (!in) throw std::runtime_error("cannot read " + path_text(path) + ": " + std::strerror(errno));
  std::string text;
  char block[16384];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, in.get());
    text.append(block, got);
    // A short block means the end or an error, which ferror() tells apart below. A file of exactly
    // 16384 bytes takes a second read that returns 0.
    if (got < sizeof block) break;
  }
  if (std::ferror(in.get())) throw std::runtime_error("cannot read " + path_text(path));
  return text;
}

Json read(const fs::path& path) {
  std::string text = read_text(path);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw std::runtime_error(path_text(path.filename()) + ": " + e.what());
  }
}

void write_text_atomic(const fs::path& path, std::string_view text, file_io::Access access) {
  // Made absolute so that a bare file name has a parent directory too. The temporary sits in that
  // directory, which keeps the rename within one file system.
  const fs::path target = fs::absolute(path);
  const fs::path temp = target.parent_path() / text_path("." + path_text(target.filename()) + "." +
                                                         random_hex(6) + ".tmp");
  const auto remove_temp = [&] {
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  // The file is closed before the temporary is removed: Windows removes no open file.
  bool created = false;
  std::optional<std::string> failure;
  try {
    file_io::OutputFile out(temp, file_io::Create::New, access);
    created = true;
    out.write(text);
    out.sync();
    out.close();
  } catch (const file_io::Error& e) {
    failure = e.what();
  }
  if (failure) {
    // When the open itself failed, a file of that name is not this call's to delete.
    if (created) remove_temp();
    throw std::runtime_error("cannot write " + path_text(target) + ": " + *failure);
  }
  try {
    file_io::replace(temp, target);
  } catch (const file_io::Error& e) {
    remove_temp();
    throw std::runtime_error("cannot replace " + path_text(target) + ": " + e.what());
  }
}

namespace detail {

void set_sync_file(SyncFile sync) {
  file_io::detail::set_sync_file(sync);
}

}  // namespace detail

void write(const fs::path& path, const Json& value) {
  write_text_atomic(path, format(value));
}

}  // namespace json_file
