#include "key_file.h"

#include <stdexcept>

#include "support/base64.h"
#include "support/file_io.h"
#include "support/files.h"
#include "support/json_file.h"
#include "support/path_text.h"

namespace release_tool {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBegin = "-----BEGIN PRIVATE KEY-----";
constexpr const char* kEnd = "-----END PRIVATE KEY-----";

}  // namespace

void write_private_key(const fs::path& path, const signature::SigningKey& key) {
  if (files::entry_exists_quietly(path)) {
    throw std::runtime_error(path_text(path) + " exists; a signing key is never replaced");
  }
  const std::string body = base64::encode(key.private_der());
  std::string pem = std::string(kBegin) + "\n";
  for (std::size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  pem += std::string(kEnd) + "\n";
  // A new file, closed to the group and others before the key goes in.
  file_io::OutputFile file(path, file_io::Create::New);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  file.write(pem);
  file.close();
}

signature::SigningKey read_private_key(const fs::path& path) {
  const std::string pem = json_file::read_text(path);
  const auto begin = pem.find(kBegin);
  const auto end = pem.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    throw std::runtime_error(path_text(path) + " holds no \"PRIVATE KEY\" PEM block");
  }
  const std::size_t body_at = begin + std::string(kBegin).size();
  const auto der = base64::decode(pem.substr(body_at, end - body_at));
  if (!der) throw std::runtime_error(path_text(path) + ": the PEM block is not base64");
  try {
    return signature::SigningKey::from_private_der(*der);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(path_text(path) + ": " + e.what());
  }
}

std::string public_key_text(const signature::SigningKey& key) {
  return base64::encode(key.public_key_der());
}

}  // namespace release_tool
