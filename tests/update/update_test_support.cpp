/*
 * Builds what the self-update tests run against: a local site the updater is pointed at, packages
 * of a chosen size, statement signatures good and bad, and a packaged layout on disk. A test makes
 * a TestSite first, then gives it a manifest and the package bytes, both stored as replies of the
 * same fake server. The signing helpers hash the bytes they are given, so a mismatch is made by
 * signing one string and serving another.
 */
#include "update/update_test_support.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/base64.h"
#include "support/path_text.h"
#include "support/sha256.h"
#include "support/test_env.h"
#include "update/package_signature.h"
#include "update/update_statement.h"

namespace update_test {

// The order matters: the server needs the certificate's files, and the override needs url(), which
// asks the running server for its address. Members are destroyed in reverse, so the updater stops
// pointing at the site before the server goes away.
TestSite::TestSite() {
#ifdef _WIN32
  server_ = std::make_unique<test_support::FakeBotServer>();
#else
  cert_ = test_support::make_test_certificate(test_env::make_dir("site-tls"));
  server_ = std::make_unique<test_support::FakeBotServer>(
      test_support::FakeBotServer::Tls{cert_.cert_file.string(), cert_.key_file.string()});
#endif
  override_ = std::make_unique<app_updater::detail::SiteOverride>(app_updater::SiteAddresses{
      url(MANIFEST_PATH), url(BOOTSTRAP_PATH), DOWNLOAD_PAGE, path_text(cert_.cert_file)});
}

void TestSite::serve_manifest(const Json& manifest) {
  serve(MANIFEST_PATH, manifest.dump());
}

void TestSite::serve(const std::string& path, std::string bytes, int status) {
  server_->reply("GET", path,
                 test_support::FakeReply(status, std::move(bytes), {}, "application/octet-stream"));
}

std::size_t TestSite::requests_to(const std::string& path) const {
  return server_->requests_to(path).size();
}

void write_file(const fs::path& path, const std::string& content) {
  // Folders on the way are created, and binary mode keeps line ends unchanged on Windows.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The fixed seed makes the bytes repeatable: the same size gives the same content on each run, and
// a shorter filler is the start of a longer one.
std::string filler(std::size_t size) {
  std::mt19937 random(12345);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

void write_folder_build_zip(const fs::path& path, const std::string& wrapper,
                            std::size_t at_least) {
  // A wrapper "desk" gives members such as "desk/_internal/filler.bin"; an empty one adds no
  // leading slash.
  const std::string prefix = wrapper.empty() ? "" : wrapper + "/";
  write_zip(path, {{prefix + paths::EXE_NAME, "new panel"},
                   {prefix + "_internal/ui/index.html", "<html></html>"},
                   {prefix + "_internal/assets/korvan.ico", "icon"},
                   {prefix + "_internal/filler.bin", filler(at_least)}});
}

std::string statement_signature(const signature::SigningKey& maker, const std::string& bytes,
                                const std::string& type, const std::string& version,
                                const std::string& system) {
  // An empty system stands for this build's own.
  return app_updater::statement_signature_text(
      maker, {system.empty() ? panel_defaults::UPDATE_SYSTEM : system, type, version,
              sha256::bytes_hex(bytes)});
}

std::string other_system() {
  return std::string(panel_defaults::UPDATE_SYSTEM) == "linux" ? "windows" : "linux";
}

std::vector<SignatureCase> signature_cases(const signature::SigningKey& maker,
                                           const std::string& package, const std::string& type,
                                           const std::string& version) {
  using app_updater::PACKAGE_NOT_SIGNED;
  using app_updater::PACKAGE_SIGNATURE_INVALID;
  std::string changed = package;
  // Flips one bit of the middle byte, so the length stays the same and only the digest changes;
  // for 5 bytes that is index 2. The package must not be empty.
  changed[changed.size() / 2] ^= 0x01;
  const auto other_key = signature::SigningKey::generate();
  // Only the first case has no refusal. The last pairs the changed bytes with the signature made
  // for the unchanged package.
  return {
      {"signed by the maker", package, statement_signature(maker, package, type, version), nullptr},
      {"not signed", package, "", PACKAGE_NOT_SIGNED},
      {"signed by another key", package, statement_signature(other_key, package, type, version),
       PACKAGE_SIGNATURE_INVALID},
      {"a signature over other bytes", package,
       statement_signature(maker, package + "other", type, version), PACKAGE_SIGNATURE_INVALID},
      {"changed after signing", changed, statement_signature(maker, package, type, version),
       PACKAGE_SIGNATURE_INVALID},
  };
}

std::string public_key_setting(const signature::SigningKey& key) {
  return base64::encode(key.public_key_der());
}

fs::path run_packaged_from(const fs::path& folder, bool folder_build) {
  fs::create_directories(folder);
  // The text differs from the "new panel" of the folder package, so a test can tell which
  // executable stands there.
  write_file(folder / paths::EXE_NAME, "running panel");
  if (folder_build) fs::create_directories(folder / paths::INTERNAL_DIR_NAME);
  paths::ProcessLayout layout;
  layout.packaged = true;
  layout.executable = folder / paths::EXE_NAME;
  // The layout is set for the whole process and is not put back here.
  paths::set_process_layout(layout);
  return layout.executable;
}

}  // namespace update_test
