#include "commands.h"

#include <cstdio>
#include <filesystem>

#include "key_file.h"
#include "shell/panel_defaults.h"
#include "support/json_file.h"
#include "support/path_text.h"
#include "support/sha256.h"
#include "support/values.h"
#include "update/manifest.h"
#include "update/package_signature.h"

namespace release_tool {

namespace fs = std::filesystem;

namespace {

void expect_count(const std::vector<std::string>& args, std::size_t least, std::size_t most) {
  if (args.size() < least || args.size() > most) throw UsageError("wrong number of arguments");
}

fs::path signature_file_of(const fs::path& package) {
  fs::path file = package;
  file += app_updater::SIGNATURE_FILE_SUFFIX;
  return file;
}

}  // namespace

int keygen(const std::vector<std::string>& args) {
  expect_count(args, 1, 1);
  const signature::SigningKey key = signature::SigningKey::generate();
  write_private_key(text_path(args[0]), key);
  std::printf("%s\n", public_key_text(key).c_str());
  return 0;
}

int public_key(const std::vector<std::string>& args) {
  expect_count(args, 1, 1);
  std::printf("%s\n", public_key_text(read_private_key(text_path(args[0]))).c_str());
  return 0;
}

int sign(const std::vector<std::string>& args) {
  expect_count(args, 2, 3);
  const signature::SigningKey key = read_private_key(text_path(args[0]));
  const fs::path package = text_path(args[1]);
  const std::string digest = sha256::file_hex(package);
  const std::string text = app_updater::package_signature_text(key, digest);
  // What the panel will do with it, before anything is written.
  app_updater::verify_package_signature(public_key_text(key), digest, text);

  json_file::write_text_atomic(signature_file_of(package), text + "\n");
  if (args.size() == 3) {
    const fs::path manifest_file = text_path(args[2]);
    Json manifest = json_file::read(manifest_file);
    if (!manifest.is_object()) throw std::runtime_error(args[2] + " is not a JSON object");
    manifest["sha256"] = digest;
    manifest["signature"] = text;
    json_file::write(manifest_file, manifest);
  }
  std::printf("%s\n", text.c_str());
  return 0;
}

int verify(const std::vector<std::string>& args) {
  std::string package_arg;
  std::string manifest_arg;
  std::string key = panel_defaults::PANEL_UPDATE_PUBLIC_KEY;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--manifest" || args[i] == "--key") && i + 1 < args.size()) {
      (args[i] == "--manifest" ? manifest_arg : key) = args[i + 1];
      ++i;
    } else if (package_arg.empty() && args[i].rfind("--", 0) != 0) {
      package_arg = args[i];
    } else {
      throw UsageError("unexpected argument " + args[i]);
    }
  }
  if (package_arg.empty()) throw UsageError("no package");
  if (key.empty()) throw UsageError("no key: give --key, or build with PANEL_UPDATE_PUBLIC_KEY");

  const fs::path package = text_path(package_arg);
  const std::string digest = sha256::file_hex(package);
  std::string signature_text;
  if (!manifest_arg.empty()) {
    const Json manifest = app_updater::manifest_from_json(
        app_updater::parse_json_bytes(json_file::read_text(text_path(manifest_arg))));
    const std::string expected = manifest["sha256"].get<std::string>();
    if (!expected.empty() && expected != digest) {
      std::fprintf(stderr, "%s\n", app_updater::CHECKSUM_MISMATCH);
      return 1;
    }
    signature_text = manifest["signature"].get<std::string>();
  }
  if (signature_text.empty() && fs::exists(signature_file_of(package))) {
    signature_text = values::trimmed(json_file::read_text(signature_file_of(package)));
  }
  try {
    if (signature_text.empty()) throw std::runtime_error(app_updater::PACKAGE_NOT_SIGNED);
    app_updater::verify_package_signature(key, digest, signature_text);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("OK: %s carries a valid signature by the key\n", path_text(package).c_str());
  return 0;
}

}  // namespace release_tool
