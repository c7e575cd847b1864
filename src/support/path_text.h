// Paths as UTF-8 text and back. The program's texts are UTF-8 on every target; a path's plain
// string() on Windows would use the ANSI code page and lose every letter outside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// With "/" between the parts on every system.
inline std::string generic_path_text(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path text_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
