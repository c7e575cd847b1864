// The self-update under Xvfb: the packaged folder build of 2.9.22, installed in the install
// folder of a private data folder, installs 2.9.23 from a loopback https site (trusted only by
// these test builds) when its page calls apply_panel_update; the new version starts from the
// install folder and answers through the page API. The builds hold a maker's key made for the
// run with the release tool, which also signs the packages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "page_reports.h"
#include "shell/paths.h"
#include "support/fake_bot_server.h"
#include "support/http_test_cert.h"
#include "support/json_file.h"
#include "support/sha256.h"
#include "support/values.h"

namespace {

using e2e::eventually;
using e2e::PageReports;
using e2e::run_output;
using e2e::wait_exit;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBuildName = "KORVAN Tavro Veltrin";
const char* const kExeName = paths::EXE_NAME;

// Reports the version information once the API exists, then installs the update on command.
std::string update_page(int port) {
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>e2e update</title></head>
<body><p>e2e update page</p>
<script>
const base = 'http://127.0.0.1:)" +
         std::to_string(port) + R"(';
const report = (kind, data) =>
  fetch(base + '/report', { method: 'POST', mode: 'no-cors', body: JSON.stringify({ kind, data }) });
let attempts = 0;  // numbers the refusals, so that equal texts are told apart
window.addEventListener('panel-ready', async () => {
  report('ready', (await window.panel.api.panel_version_info()).data);
  for (;;) {
    try {
      const command = await (await fetch(base + '/command')).text();
      if (command === 'apply') {
        attempts += 1;
        try {
          report('applied', { ...(await window.panel.api.apply_panel_update()), attempt: attempts });
        } catch (e) {
          report('applied', { ok: false, error: String(e.message), rejected: true, attempt: attempts });
        }
      }
    } catch (e) {
      // The report server may be between tests; try again.
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
});
</script></body></html>)";
}

// The processes whose executable is `exe`.
std::vector<pid_t> processes_of(const fs::path& exe) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == exe) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Every file under `folder` with a digest of its content.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] =
          sha256::bytes_hex(json_file::read_text(entry.path()));
    }
  }
  return files;
}

class PanelUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvan-e2e-update-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* sub : {"tmp", "runtime", "site"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    cert_ = test_support::make_test_certificate(root_ / "tls");
    site_ = std::make_unique<test_support::FakeBotServer>(
        test_support::FakeBotServer::Tls{cert_.cert_file.string(), cert_.key_file.string()});
    public_key_ = release_tool("keygen '" + (root_ / "maker.pem").string() + "'");
  }

  // panel-release with the arguments; its output, trimmed.
  static std::string release_tool(const std::string& arguments) {
    return values::trimmed(run_output("'" KORVAN_RELEASE_TOOL "' " + arguments));
  }
  // The maker's signature over the statement of a Linux ZIP package of `version` with the
  // file's bytes, as the manifest carries it; the release tool also writes it beside the file.
  std::string signature_of(const fs::path& file, const char* key = "maker.pem",
                           const std::string& version = "2.9.23") const {
    const std::string fields =
        release_tool("sign '" + (root_ / key).string() + "' '" + file.string() +
                     "' --system linux --type zip --version " + version);
    return Json::parse(fields).value("statement_signature", "");
  }
  void TearDown() override {
    if (old_panel_ > 0 && wait_exit(old_panel_, 0s) == -1) {
      kill(old_panel_, SIGKILL);
      waitpid(old_panel_, nullptr, 0);
    }
    for (const pid_t pid : processes_of(installed_exe())) kill(pid, SIGKILL);
    eventually([&] { return processes_of(installed_exe()).empty(); });
    fs::remove_all(root_);
  }

  fs::path data_dir() const { return root_ / "data" / "KORVAN-Tavro-Veltrin"; }
  fs::path install_dir() const { return data_dir() / "app"; }
  fs::path installed_exe() const { return install_dir() / kExeName; }

  // The folder build of one version and its ZIP, both as the packaging script lays them out,
  // with the test's page in place of the panel's.
  struct Package {
    fs::path folder;
    fs::path zip;
  };
  Package package(const char* build_dir, const std::string& version, int report_port) {
    const fs::path out = root_ / ("package-" + version);
    const fs::path page = root_ / ("page-" + version);
    fs::create_directories(page);
    std::ofstream(page / "index.html", std::ios::trunc) << update_page(report_port);
    const std::string made = run_output("PACKAGE_PAGE_DIR='" + page.string() +
                                        "' bash '" KORVAN_SOURCE_DIR "/scripts/package-folder' '" +
                                        std::string(build_dir) + "' '" + out.string() + "' 2>&1");
    const Package made_package{out / kBuildName, out / "korvan-tavro-veltrin.zip"};
    EXPECT_TRUE(fs::is_regular_file(made_package.folder / kExeName)) << made;
    EXPECT_TRUE(fs::is_regular_file(made_package.zip)) << made;
    return made_package;
  }

  void serve_manifest(const std::string& zip_url, const std::string& sha256,
                      const std::string& signature = "") {
    Json manifest = {{"version", "2.9.23"},
                     {"download_url", zip_url},
                     {"package_type", "zip"},
                     {"sha256", sha256}};
    if (!signature.empty()) manifest["statement_signature"] = signature;
    site_->reply("GET", "/downloads/veltrin-panel-version.json",
                 test_support::FakeReply(200, manifest.dump()));
  }

  // Starts the installed panel with this test's folders and the update site.
  pid_t start_installed() { return start(installed_exe()); }

  // The bootstrap package of the migration: the ZIP that the packaging script made, signed.
  void serve_bootstrap(const Package& package) {
    site_->reply(
        "GET", "/downloads/korvan-tavro-veltrin.zip",
        test_support::FakeReply(200, json_file::read_text(package.zip), {}, "application/zip"));
    signature_of(package.zip);
    site_->reply("GET", "/downloads/korvan-tavro-veltrin.zip.statement.json",
                 test_support::FakeReply(
                     200, json_file::read_text(package.zip.string() + ".statement.json")));
  }

  pid_t start(const fs::path& exe_path) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
      setenv("APPDATA", (root_ / "data").c_str(), 1);
      setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      setenv("KORVAN_E2E_UPDATE_SITE", site_->base_url().c_str(), 1);
      setenv("KORVAN_E2E_UPDATE_CA", cert_.cert_file.c_str(), 1);
      setenv("KORVAN_E2E_UPDATE_KEY", public_key_.c_str(), 1);
      const int out = open((root_ / "panel.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      const std::string exe = exe_path.string();
      execl(exe.c_str(), exe.c_str(), nullptr);
      _exit(127);
    }
    return pid;
  }

  std::string outputs() const {
    std::string all = "--- panel output\n" + json_file::read_text(root_ / "panel.out");
    const fs::path log = data_dir() / "update_last.log";
    if (fs::exists(log)) all += "--- update_last.log\n" + json_file::read_text(log);
    return all;
  }

  fs::path root_;
  test_support::TestCertificate cert_;
  std::unique_ptr<test_support::FakeBotServer> site_;
  pid_t old_panel_ = -1;
  std::string public_key_;
};

TEST_F(PanelUpdate, PageInstallsTheSignedNewerFolderBuildAndRefusalsChangeNothing) {
  PageReports reports;
  const Package old_build = package(KORVAN_E2E_OLD_BUILD, "2.9.22", reports.port());
  const Package new_build = package(KORVAN_E2E_NEW_BUILD, "2.9.23", reports.port());
  ASSERT_FALSE(HasFailure());
  fs::create_directories(data_dir());
  fs::copy(old_build.folder, install_dir(), fs::copy_options::recursive);
  // The update is the very ZIP the packaging script made, not one laid out here.
  const std::string zip_bytes = json_file::read_text(new_build.zip);
  ASSERT_FALSE(zip_bytes.empty());
  site_->reply("GET", "/new.zip", test_support::FakeReply(200, zip_bytes, {}, "application/zip"));
  const std::string zip_url = site_->base_url() + "/new.zip";

  // A package whose checksum is not the manifest's: the old installation runs on, untouched.
  serve_manifest(zip_url, std::string(64, '0'), signature_of(new_build.zip));
  old_panel_ = start_installed();
  const Json ready = reports.wait_for(
      "ready", [](const Json& d) { return d.value("version", "") == "2.9.22"; }, 90s);
  ASSERT_FALSE(ready.is_null()) << outputs();
  EXPECT_EQ(ready["data"]["exe_path"], installed_exe().string());
  const auto installed_before = tree(install_dir());

  reports.send("apply");
  const Json refused = reports.wait_for("applied", 120s);
  ASSERT_FALSE(refused.is_null()) << outputs();
  EXPECT_EQ(refused["data"]["ok"], false) << refused.dump();
  EXPECT_EQ(refused["data"]["error"], "Контрольная сумма файла не совпадает") << refused.dump();
  EXPECT_EQ(wait_exit(old_panel_, 6s), -1) << "the panel ended on a failed update\n" << outputs();
  EXPECT_EQ(tree(install_dir()), installed_before);
  EXPECT_FALSE(fs::exists(data_dir() / "_apply_panel_update.sh"));

  // Packages the maker did not sign, each with the checksum of what is served: refused, and the
  // installation stays as it was.
  release_tool("keygen '" + (root_ / "other.pem").string() + "'");
  const fs::path other_bytes = root_ / "site" / "other.bin";
  std::ofstream(other_bytes) << "other bytes";
  std::string changed_bytes = zip_bytes;
  changed_bytes[changed_bytes.size() / 2] ^= 0x01;
  site_->reply("GET", "/new.zip.statement.json", test_support::FakeReply(404, "no such file"));
  site_->reply("GET", "/changed.zip",
               test_support::FakeReply(200, changed_bytes, {}, "application/zip"));
  const std::string old_zip_bytes = json_file::read_text(old_build.zip);
  site_->reply("GET", "/old.zip",
               test_support::FakeReply(200, old_zip_bytes, {}, "application/zip"));
  struct Refusal {
    const char* what;
    std::string url;
    std::string sha256;
    std::string signature;
    const char* error;
  };
  const Refusal refusals[] = {
      {"not signed", zip_url, sha256::bytes_hex(zip_bytes), "", "Пакет обновления не подписан"},
      {"the old release staged as the new version", site_->base_url() + "/old.zip",
       sha256::bytes_hex(old_zip_bytes), signature_of(old_build.zip, "maker.pem", "2.9.22"),
       "Подпись пакета обновления неверна"},
      {"signed by another key", zip_url, sha256::bytes_hex(zip_bytes),
       signature_of(new_build.zip, "other.pem"), "Подпись пакета обновления неверна"},
      {"a signature over other bytes", zip_url, sha256::bytes_hex(zip_bytes),
       signature_of(other_bytes), "Подпись пакета обновления неверна"},
      {"changed after signing", site_->base_url() + "/changed.zip",
       sha256::bytes_hex(changed_bytes), signature_of(new_build.zip),
       "Подпись пакета обновления неверна"},
  };
  int attempt = 1;  // the refused checksum above
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    serve_manifest(r.url, r.sha256, r.signature);
    reports.send("apply");
    ++attempt;
    const Json answer = reports.wait_for(
        "applied", [&](const Json& d) { return d.value("attempt", 0) == attempt; }, 120s);
    ASSERT_FALSE(answer.is_null()) << outputs();
    EXPECT_EQ(answer["data"]["error"], r.error) << answer.dump();
    EXPECT_EQ(tree(install_dir()), installed_before);
    EXPECT_FALSE(fs::exists(data_dir() / "updates" / "panel-2.9.23.zip"));
  }
  EXPECT_EQ(wait_exit(old_panel_, 0s), -1) << "the panel ended on a refused update\n" << outputs();
  EXPECT_FALSE(fs::exists(data_dir() / "_apply_panel_update.sh"));

  // Signed by the release tool: the old panel ends, the new version starts from the install
  // folder.
  const fs::path manifest = root_ / "site" / "veltrin-panel-version.json";
  std::ofstream(manifest) << Json{{"version", "2.9.23"}, {"download_url", zip_url}}.dump();
  release_tool("sign '" + (root_ / "maker.pem").string() + "' '" + new_build.zip.string() + "' '" +
               manifest.string() + "' --system linux");
  site_->reply("GET", "/downloads/veltrin-panel-version.json",
               test_support::FakeReply(200, json_file::read_text(manifest)));
  reports.send("apply");
  const Json applied = reports.wait_for(
      "applied", [](const Json& d) { return d.value("ok", false) == true; }, 180s);
  ASSERT_FALSE(applied.is_null()) << outputs();
  EXPECT_EQ(applied["data"]["data"]["restarting"], true) << applied.dump();
  EXPECT_EQ(applied["data"]["data"]["latest_version"], "2.9.23") << applied.dump();
  EXPECT_EQ(applied["data"]["data"]["package_type"], "zip") << applied.dump();
  EXPECT_EQ(wait_exit(old_panel_, 60s), 0) << outputs();

  const Json updated = reports.wait_for(
      "ready", [](const Json& d) { return d.value("version", "") == "2.9.23"; }, 180s);
  ASSERT_FALSE(updated.is_null()) << outputs();
  EXPECT_EQ(updated["data"]["exe_path"], installed_exe().string());
  const auto running = processes_of(installed_exe());
  ASSERT_EQ(running.size(), 1u) << outputs();
  EXPECT_NE(running[0], old_panel_);
  EXPECT_EQ(sha256::bytes_hex(json_file::read_text(installed_exe())),
            sha256::bytes_hex(json_file::read_text(new_build.folder / kExeName)));
  EXPECT_FALSE(fs::exists(data_dir() / "_apply_panel_update.sh")) << "the script removed itself";

  const std::string log = json_file::read_text(data_dir() / "update_last.log");
  for (const std::string& line :
       std::vector<std::string>{"] Update start\n", "] Process exited\n", "] copy exit 0\n",
                                "] Starting " + installed_exe().string() + "\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << outputs();
  }

  kill(running[0], SIGTERM);
  EXPECT_TRUE(eventually([&] { return processes_of(installed_exe()).empty(); })) << outputs();
}

// A folder build started from outside the install folder, never migrated before, installs the
// bootstrap package there and hands over to it without opening a window of its own.
TEST_F(PanelUpdate, FolderBuildStartedElsewhereMovesIntoTheInstallFolder) {
  PageReports reports;
  const fs::path elsewhere = package(KORVAN_E2E_OLD_BUILD, "2.9.22", reports.port()).folder;
  serve_bootstrap(package(KORVAN_E2E_NEW_BUILD, "2.9.23", reports.port()));
  ASSERT_FALSE(HasFailure());

  old_panel_ = start(elsewhere / kExeName);
  EXPECT_EQ(wait_exit(old_panel_, 120s), 0) << outputs();
  const Json moved = reports.wait_for(
      "ready", [](const Json& d) { return d.value("version", "") == "2.9.23"; }, 180s);
  ASSERT_FALSE(moved.is_null()) << outputs();
  EXPECT_EQ(moved["data"]["exe_path"], installed_exe().string());
  EXPECT_TRUE(reports
                  .wait_for(
                      "ready", [](const Json& d) { return d.value("version", "") == "2.9.22"; }, 0s)
                  .is_null())
      << "the build that moved opened no page";
  EXPECT_EQ(json_file::read(data_dir() / "update_state.json")["appdir_migrated"], true);
  const std::string log = json_file::read_text(data_dir() / "update_last.log");
  EXPECT_NE(log.find("] Starting " + installed_exe().string() + "\n"), std::string::npos)
      << outputs();
  EXPECT_TRUE(fs::is_regular_file(elsewhere / kExeName)) << "a folder build elsewhere stays";
}

// An installation by an earlier build, its executable under the former name and the migration
// marked done, is updated by the first current build that starts: the current build is installed
// over it and the former name becomes a link to the new executable.
TEST_F(PanelUpdate, AnEarlierInstallUnderTheFormerNameIsUpdated) {
  PageReports reports;
  const Package current = package(KORVAN_E2E_OLD_BUILD, "2.9.22", reports.port());
  serve_bootstrap(package(KORVAN_E2E_NEW_BUILD, "2.9.23", reports.port()));
  ASSERT_FALSE(HasFailure());
  fs::create_directories(install_dir());
  fs::copy(current.folder, install_dir(), fs::copy_options::recursive);
  const fs::path former = install_dir() / paths::FORMER_EXE_NAME;
  fs::rename(installed_exe(), former);
  json_file::write(data_dir() / "update_state.json", {{"appdir_migrated", true}});

  old_panel_ = start(current.folder / kExeName);
  EXPECT_EQ(wait_exit(old_panel_, 120s), 0) << outputs();
  const Json updated = reports.wait_for(
      "ready", [](const Json& d) { return d.value("version", "") == "2.9.23"; }, 180s);
  ASSERT_FALSE(updated.is_null()) << outputs();
  EXPECT_EQ(updated["data"]["exe_path"], installed_exe().string());
  ASSERT_TRUE(fs::is_symlink(former)) << outputs();
  EXPECT_EQ(fs::read_symlink(former), fs::path(kExeName));
}

}  // namespace
