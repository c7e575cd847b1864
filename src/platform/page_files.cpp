/*
 * Maps a page address to a file on disk and to the type it is served as. resolve_page_file first
 * refuses bad paths by their text, then resolves symbolic links and checks where the result really
 * lies. Both stages are needed, because a link inside the root can lead out without any ".." in
 * the address.
 */
#include "platform/page_files.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "support/path_text.h"
#include "support/text.h"
#include "support/url.h"

namespace platform {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_page_file(const fs::path& root, std::string_view uri_path) {
  // Decoding comes before the checks, so "/ui/%2e%2e/x" is seen as "ui/../x" and refused.
  std::string decoded = url::percent_decode(uri_path);
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  // One leading slash belongs to the address; anything after it must be relative.
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  const fs::path relative(decoded);
  // "//etc/x" is still absolute after losing one slash; joining it to base would discard base.
  if (decoded.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // canonical fails on a missing file, which therefore gives nothing.
  const fs::path file = fs::canonical(base / relative, ec);
  if (ec) return std::nullopt;
  // Compared by path segments: with base /srv/app, the file /srv/app2/x gives "../app2/x" and is
  // refused, though its text starts with base.
  const fs::path inside = file.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string page_mime_type(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},      {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},         {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},        {".ico", "image/x-icon"},
      {".webp", "image/webp"},     {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},        {".mp3", "audio/mpeg"},       {".wav", "audio/wav"},
      {".txt", "text/plain"},      {".map", "application/json"},
  };
  const std::string extension = text_util::ascii_lower(path_text(file.extension()));
  const auto it = types.find(extension);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace platform
