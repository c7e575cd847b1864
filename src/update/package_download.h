// Downloading update packages: streamed to "<dest>.part" and renamed to dest only after the size
// and checksum tests pass, so a half-written package never carries its final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace app_updater {

inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 262144;
// No package is larger: a download that passes it is stopped.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 4ull * 1024 * 1024 * 1024;
inline constexpr const char* DOWNLOAD_TOO_SMALL = "Скачанный файл слишком маленький";
inline constexpr const char* CHECKSUM_MISMATCH = "Контрольная сумма файла не совпадает";
// Packages are program code: they only ever come over verified https.
inline constexpr const char* INSECURE_DOWNLOAD = "Пакет обновления можно скачать только по https";

// A test of a finished download given its SHA-256 (lower-case hexadecimal), such as the maker's
// signature; it throws to refuse the package.
using PackageCheck = std::function<void(const std::string& sha256_hex)>;

// Downloads the address into dest and returns the number of bytes written. An empty
// expected_sha256 means no checksum test. The address, and every address it redirects to, must
// be https. The transfer stops, and the part file is removed, as soon as the body passes
// max_bytes. `check`, when given, runs after the size and checksum tests; its refusal removes
// the part file and reaches the caller, so a refused package never takes dest's name.
std::int64_t download_file(const std::string& download_url, const std::filesystem::path& dest,
                           std::int64_t min_bytes, const std::string& expected_sha256 = "",
                           std::uint64_t max_bytes = MAX_PACKAGE_BYTES,
                           const PackageCheck& check = {});

// Tests a finished file (left in place either way) and returns its size.
std::int64_t verify_download(const std::filesystem::path& path, std::int64_t min_bytes,
                             const std::string& expected_sha256 = "");

// SHA-256 of the file's content, 64 lower-case hexadecimal characters.
std::string _sha256_file(const std::filesystem::path& path);

}  // namespace app_updater
