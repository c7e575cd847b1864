/*
 * Carries out the release commands: making a key, printing its public half, signing a package and
 * checking one as the panel would. Signing hashes the package once and makes two signatures, one
 * over the digest alone and one over a statement of system, type, version and digest; both are
 * checked in memory before a file is written. Verifying gathers the same values from the manifest
 * or the files beside the package and insists on the statement signature. Wrong arguments leave as
 * UsageError.
 */
#include "commands.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "key_file.h"
#include "shell/panel_defaults.h"
#include "support/json_file.h"
#include "support/path_text.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/values.h"
#include "update/manifest.h"
#include "update/package_signature.h"
#include "update/update_statement.h"

namespace release_tool {

namespace fs = std::filesystem;

namespace {

void expect_count(const std::vector<std::string>& args, std::size_t least, std::size_t most) {
  if (args.size() < least || args.size() > most) throw UsageError("wrong number of arguments");
}

// Appends to the whole name, so "app.zip" with a suffix ".x" gives "app.zip.x"; replacing the
// extension would give packages that differ only in extension the same side file.
fs::path file_beside(const fs::path& package, const char* suffix) {
  fs::path file = package;
  file += suffix;
  return file;
}

// Positional arguments and the --name value options a command allows.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

// An allowed option takes the next argument as its value, whatever that begins with, and a
// repeated option keeps the last value. An option that is not allowed, or has nothing after it, is
// a UsageError.
Arguments parse(const std::vector<std::string>& args, const std::set<std::string>& allowed) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) != 0) {
      parsed.positional.push_back(args[i]);
    } else if (allowed.count(args[i]) != 0 && i + 1 < args.size()) {
      parsed.options[args[i]] = args[i + 1];
      ++i;
    } else {
      throw UsageError("unexpected argument " + args[i]);
    }
  }
  return parsed;
}

// An option left out and one given as "" both read as empty, and the commands treat the two alike.
std::string option(const Arguments& args, const std::string& name) {
  const auto found = args.options.find(name);
  return found == args.options.end() ? "" : found->second;
}

std::string system_of(const Arguments& args) {
  const std::string system = option(args, "--system");
  if (system != "linux" && system != "windows") {
    throw UsageError("give --system linux or --system windows: the system the package is for");
  }
  return system;
}

// The type a package file's name gives, as the panel derives it from a download address.
std::string type_of_file(const fs::path& package) {
  // The case of the name does not matter: "App.ZIP" is a zip. Any other ending counts as exe, and
  // so does a file named just ".zip", since something must stand before the extension.
  const std::string name = text_util::ascii_lower(path_text(package.filename()));
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0 ? "zip" : "exe";
}

Json read_manifest(const fs::path& file) {
  return app_updater::manifest_from_json(app_updater::parse_json_bytes(json_file::read_text(file)));
}

// The statement file beside a package, read as the panel reads it.
std::optional<app_updater::StatementFile> read_statement_file(const fs::path& package) {
  const fs::path file = file_beside(package, app_updater::STATEMENT_FILE_SUFFIX);
  if (!fs::exists(file)) return std::nullopt;
  auto statement = app_updater::statement_file_from_text(json_file::read_text(file));
  // A statement file that is present but cannot be understood is an invalid signature, not an
  // absent one; only a missing file gives nullopt.
  if (!statement) throw std::runtime_error(app_updater::PACKAGE_SIGNATURE_INVALID);
  return statement;
}

}  // namespace

int keygen(const std::vector<std::string>& args) {
  expect_count(args, 1, 1);
  const signature::SigningKey key = signature::SigningKey::generate();
  // The private key goes to the file before the public one is printed, so a key that could not be
  // stored is never announced. Only the public half reaches standard output.
  write_private_key(text_path(args[0]), key);
  std::printf("%s\n", public_key_text(key).c_str());
  return 0;
}

int public_key(const std::vector<std::string>& args) {
  expect_count(args, 1, 1);
  std::printf("%s\n", public_key_text(read_private_key(text_path(args[0]))).c_str());
  return 0;
}

int sign(const std::vector<std::string>& raw_args) {
  const Arguments args = parse(raw_args, {"--system", "--type", "--version"});
  expect_count(args.positional, 2, 3);
  const std::string system = system_of(args);
  const signature::SigningKey key = read_private_key(text_path(args.positional[0]));
  const fs::path package = text_path(args.positional[1]);
  std::string version = option(args, "--version");
  std::string type = option(args, "--type");
  fs::path manifest_file;
  Json manifest;
  if (args.positional.size() == 3) {
    manifest_file = text_path(args.positional[2]);
    // The manifest is kept as read, because it is written back at the end with its other fields
    // intact; the normalised copy below serves only for comparison.
    manifest = json_file::read(manifest_file);
    if (!manifest.is_object())
      throw std::runtime_error(args.positional[2] + " is not a JSON object");
    // What the panel will read from it: the statement must say the same.
    const Json read = app_updater::manifest_from_json(manifest);
    // The pointers let one loop both check and fill the two variables. With --version 1.2 and a
    // manifest that says 1.3 the command stops; without the option, version becomes 1.3.
    for (const auto& [given, key_name] :
         {std::pair{&version, "version"}, std::pair{&type, "package_type"}}) {
      const std::string in_manifest = read[key_name].get<std::string>();
      if (!given->empty() && *given != in_manifest) {
        throw UsageError(std::string("the manifest's ") + key_name + " is " + in_manifest +
                         ", not " + *given);
      }
      *given = in_manifest;
    }
  }
  if (version.empty()) throw UsageError("give --version, or a manifest that holds it");
  // The file name decides only when neither --type nor the manifest has given a type.
  if (type.empty()) type = type_of_file(package);

  const std::string digest = sha256::file_hex(package);
  const app_updater::UpdateStatement statement{system, type, version, digest};
  app_updater::statement_bytes(statement);  // every value in its form, or the reason
  const std::string statement_signature = app_updater::statement_signature_text(key, statement);
  const std::string bytes_signature = app_updater::package_signature_text(key, digest);
  // What the panel will do with them, before anything is written.
  if (!app_updater::statement_signed_by(public_key_text(key), statement, statement_signature)) {
    throw std::runtime_error(app_updater::PACKAGE_SIGNATURE_INVALID);
  }
  app_updater::verify_package_signature(public_key_text(key), digest, bytes_signature);

  // The line break is for the file alone; verify trims it off again before checking.
  json_file::write_text_atomic(file_beside(package, app_updater::SIGNATURE_FILE_SUFFIX),
                               bytes_signature + "\n");
  json_file::write(file_beside(package, app_updater::STATEMENT_FILE_SUFFIX),
                   Json{{"version", version}, {"statement_signature", statement_signature}});
  Json fields = Json::object();
  fields["version"] = version;
  fields["package_type"] = type;
  fields["sha256"] = digest;
  fields["signature"] = bytes_signature;
  fields["statement_signature"] = statement_signature;
  // Only the three computed fields change. The version and type in the manifest were an input to
  // the statement and stay as they are.
  if (!manifest_file.empty()) {
    manifest["sha256"] = digest;
    manifest["signature"] = bytes_signature;
    manifest["statement_signature"] = statement_signature;
    json_file::write(manifest_file, manifest);
  }
  std::printf("%s\n", fields.dump().c_str());
  return 0;
}

int verify(const std::vector<std::string>& raw_args) {
  const Arguments args = parse(raw_args, {"--manifest", "--key", "--system"});
  expect_count(args.positional, 1, 1);
  // The system has to come from the command line, as neither the manifest nor the statement file
  // is asked for it. It is part of the signed statement, so a package signed for linux fails here
  // with --system windows.
  const std::string system = system_of(args);
  std::string key = option(args, "--key");
  if (key.empty()) key = panel_defaults::PANEL_UPDATE_PUBLIC_KEY;
  if (key.empty()) throw UsageError("no key: give --key, or build with PANEL_UPDATE_PUBLIC_KEY");

  const fs::path package = text_path(args.positional[0]);
  const std::string digest = sha256::file_hex(package);
  try {
    const auto statement_file = read_statement_file(package);
    // Type and version are a starting point that the manifest or the statement file replaces. With
    // neither of them the signature stays empty and the check further down refuses the package.
    app_updater::UpdateStatement statement{system, type_of_file(package), "", digest};
    std::string statement_signature;
    std::string bytes_signature;
    if (!option(args, "--manifest").empty()) {
      const Json manifest = read_manifest(text_path(option(args, "--manifest")));
      const std::string expected = manifest["sha256"].get<std::string>();
      // A manifest without a checksum is let past this test, since the digest taken from the file
      // itself goes into the signature checks below.
      if (!expected.empty() && expected != digest) {
        throw std::runtime_error(app_updater::CHECKSUM_MISMATCH);
      }
      statement.type = manifest["package_type"].get<std::string>();
      statement.version = manifest["version"].get<std::string>();
      statement_signature = manifest["statement_signature"].get<std::string>();
      bytes_signature = manifest["signature"].get<std::string>();
      if (statement_signature.empty() && statement_file && !statement_file->signature.empty()) {
        // The borrowed signature covers the version in its own file, so the manifest must name the
        // same one: 2.1 in the manifest beside a statement for 2.0 is reported as a version that
        // is not signed.
        if (statement_file->version != statement.version) {
          throw std::runtime_error(app_updater::PACKAGE_VERSION_NOT_SIGNED);
        }
        statement_signature = statement_file->signature;
      }
    } else if (statement_file) {
      // As the migration takes the bootstrap package: the statement file gives the version.
      statement.type = "zip";
      statement.version = statement_file->version;
      statement_signature = statement_file->signature;
    }
    // A signature in the manifest wins; the file beside the package is read only when there is
    // none.
    if (bytes_signature.empty() &&
        fs::exists(file_beside(package, app_updater::SIGNATURE_FILE_SUFFIX))) {
      bytes_signature = values::trimmed(
          json_file::read_text(file_beside(package, app_updater::SIGNATURE_FILE_SUFFIX)));
    }
    if (statement_signature.empty()) {
      // A package with just the signature over its bytes is signed but its version is not; one
      // with neither signature is not signed at all.
      throw std::runtime_error(bytes_signature.empty() ? app_updater::PACKAGE_NOT_SIGNED
                                                       : app_updater::PACKAGE_VERSION_NOT_SIGNED);
    }
    if (!app_updater::statement_signed_by(key, statement, statement_signature)) {
      throw std::runtime_error(app_updater::PACKAGE_SIGNATURE_INVALID);
    }
    // Panels before statements check this one; when it is there it must hold too.
    if (!bytes_signature.empty()) {
      app_updater::verify_package_signature(key, digest, bytes_signature);
    }
    std::printf("OK: %s carries the key's signature: system=%s type=%s version=%s\n",
                path_text(package).c_str(), statement.system.c_str(), statement.type.c_str(),
                statement.version.c_str());
  } catch (const std::runtime_error& e) {
    // Covers what goes wrong after the digest is taken. Argument errors and a package that cannot
    // be hashed are raised before the try and pass to the caller.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace release_tool
