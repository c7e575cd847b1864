// Signed updates on Windows: the installation and the migration download over WinHTTP from the
// loopback https site of scripts/test-windows and check the maker's signature through BCrypt.
// Outside that harness the tests skip.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/logging.h"
#include "support/random.h"
#include "support/sha256.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "update/apply_scripts.h"
#include "update/installer.h"
#include "update/migration.h"
#include "update/package_signature.h"
#include "update/update_state.h"
#include "update/update_test_support.h"
#include "windows/support/https_site.h"

namespace {

namespace fs = std::filesystem;
using namespace app_updater;

// The package builder takes a std::size_t. The test zip gets its size from the panel's own
// constant, so it follows a change of that limit.
constexpr auto kMinZip = static_cast<std::size_t>(panel_defaults::MIN_ZIP_BYTES);

// Counts the ends of the exit sequence instead of ending the test process.
class ExitCounter {
 public:
  // Both durations are zero, so the replaced exit sequence adds no delay, and its last step only
  // counts under the mutex.
  ExitCounter()
      : override_({[](platform::WebviewWindow&) {},
                   [this] {
                     std::lock_guard<std::mutex> lock(mutex_);
                     ++ends_;
                     changed_.notify_all();
                   },
                   std::chrono::milliseconds(0), std::chrono::milliseconds(0)}) {}
  // The count is a running total since construction, not the number of ends since the last call:
  // after a second exit, ask for 2. The result is false when the time limit passes first. An end
  // that came before the call counts too, because the predicate is checked before waiting.
  bool wait_for_ends(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, test_wait::kLimit, [&] { return ends_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ends_ = 0;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the callback
  // finds the mutex, the condition and the counter alive for as long as the override stands.
  detail::ExitActionsOverride override_;
};

class SignedUpdateWin32 : public ::testing::Test {
 protected:
  // The steps build on each other: the addresses need the port and the folder name, and serve()
  // needs the folder on disk. A skip here returns before anything is created, and GoogleTest then
  // leaves the test body out.
  void SetUp() override {
    const auto found = https_site::from_environment();
    if (!found) GTEST_SKIP() << https_site::kSkipReason;
    sites_ = *found;
    https_site::trust_authority(sites_.authority);
    // A folder of this test's own on the shared site.
    folder_ = "signed-" + random_hex(8);
    fs::create_directories(sites_.root / folder_);
    // Held by pointer because the addresses are known only now, after the fixture's members were
    // built. The override ends with the fixture.
    site_ = std::make_unique<detail::SiteOverride>(SiteAddresses{url("veltrin-panel-version.json"),
                                                                 url("korvan-tavro-veltrin.zip"),
                                                                 "localhost/downloads", ""});
  }

  std::string url(const std::string& name) const {
    return "https://localhost:" + std::to_string(sites_.port) + "/" + folder_ + "/" + name;
  }
  void serve(const std::string& name, const std::string& bytes) {
    update_test::write_file(sites_.root / folder_ / name, bytes);
  }

  // Built on disk, then returned as bytes, because the tests need the same content three ways: to
  // serve, to hash and to sign.
  std::string folder_build_zip() {
    const fs::path zip = test_env::make_dir("package") / "p.zip";
    update_test::write_folder_build_zip(zip, "KORVAN Tavro Veltrin", kMinZip);
    return update_test::read_file(zip);
  }

  // An empty result means that nothing was thrown, so comparing it with an expected refusal also
  // fails when the work wrongly succeeds. Only exceptions derived from std::exception are turned
  // into text.
  static std::string failure_of(const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  static fs::path data_dir() { return test_env::appdata() / "KORVAN-Tavro-Veltrin"; }

  https_site::Sites sites_;
  std::string folder_;
  std::unique_ptr<detail::SiteOverride> site_;
  platform::testing::RecordingProcesses processes_;
  // Must stay below processes_: the recording double has to exist before the override takes it,
  // and outlive it.
  platform::Override<platform::Processes> use_processes_{processes_};
};

TEST_F(SignedUpdateWin32, OnlyTheMakersSignatureInstallsAndRefusalsKeepNothing) {
  const auto maker = signature::SigningKey::generate();
  const detail::PublicKeyOverride key(update_test::public_key_setting(maker));
  update_test::run_packaged_from(test_env::root() / "desk", false);
  const fs::path updates = data_dir() / "updates";
  // One counter serves all cases, which is why the loop waits for the running number of installs
  // and not for 1.
  ExitCounter exits;

  int installs = 0;
  for (const auto& c : update_test::signature_cases(maker, folder_build_zip(), "zip", "2.10")) {
    SCOPED_TRACE(c.what);
    // Leftovers of the previous case would make the checks for missing files fail for the wrong
    // reason.
    fs::remove_all(updates);
    serve("p.zip", c.served);
    // The hash is taken from the bytes actually served, so it matches even when a case serves
    // altered bytes. A refusal then has to come from the signature and not from the checksum.
    Json manifest = {{"version", "2.10"},
                     {"download_url", url("p.zip")},
                     {"sha256", sha256::bytes_hex(c.served)}};
    // A case without a signature leaves the field out of the manifest altogether, instead of
    // sending an empty one.
    if (!c.signature.empty()) manifest["statement_signature"] = c.signature;
    serve("veltrin-panel-version.json", manifest.dump());
    // A case with no refusal text is one that must install.
    if (c.refusal != nullptr) {
      EXPECT_EQ(failure_of([] { download_and_apply_update(nullptr); }), c.refusal);
      // A refusal must leave nothing at any stage: the finished download, the partial one, the
      // unpacked folder and the script that would apply it.
      EXPECT_FALSE(fs::exists(updates / "panel-2.10.zip"));
      EXPECT_FALSE(fs::exists(updates / "panel-2.10.zip.part"));
      EXPECT_FALSE(fs::exists(updates / "staging-2.10"));
      EXPECT_FALSE(fs::exists(data_dir() / APPLY_SCRIPT_NAME));
    } else {
      EXPECT_EQ(download_and_apply_update(nullptr)["package_type"], "zip");
      ++installs;
      // The exit sequence may end on another thread, so its end is awaited before the files are
      // touched.
      EXPECT_TRUE(exits.wait_for_ends(installs));
      // Without this, the script of an accepted case would still be there when a later refused
      // case checks that none exists.
      fs::remove(data_dir() / APPLY_SCRIPT_NAME);
    }
    // Checked after refusals too: a refused package must not start a process, so the number stays
    // where the last install left it.
    EXPECT_EQ(processes_.starts().size(), static_cast<std::size_t>(installs));
  }
  // Guards the table itself: if no case were accepted, the loop would pass without having shown an
  // installation.
  EXPECT_EQ(installs, 1);
}

TEST_F(SignedUpdateWin32, ABuildWithoutAKeyInstallsUnsignedAndTheBootstrapNeedsItsStatementFile) {
  update_test::run_packaged_from(test_env::root() / "desk", false);
  const std::string zip = folder_build_zip();
  serve("p.zip", zip);
  serve("veltrin-panel-version.json",
        Json{{"version", "2.10"}, {"download_url", url("p.zip")}}.dump());
  {
    // The inner scope ends this override before the one with a key is made below, so the two
    // settings never overlap.
    const detail::PublicKeyOverride unsigned_build("");
    ExitCounter exits;
    logging::Capture log;
    EXPECT_EQ(download_and_apply_update(nullptr)["package_type"], "zip");
    EXPECT_TRUE(exits.wait_for_ends(1));
    EXPECT_TRUE(log.contains("updates are not signed")) << log.dump();
  }

  // The migration's bootstrap package: refused without its statement file, and with one signed
  // for the other system; installed with its own.
  const auto maker = signature::SigningKey::generate();
  const detail::PublicKeyOverride key(update_test::public_key_setting(maker));
  // This name is the second address given to the SiteOverride in SetUp; the statement file is
  // served under the same name with .statement.json added.
  serve("korvan-tavro-veltrin.zip", zip);
  const auto statement_file = [&](const std::string& system) {
    return Json({{"version", "2.10"},
                 {"statement_signature",
                  update_test::statement_signature(maker, zip, "zip", "2.10", system)}})
        .dump();
  };
  {
    logging::Capture log;
    EXPECT_FALSE(maybe_auto_migrate_to_appdir());
    EXPECT_TRUE(log.contains("auto migrate: Пакет обновления не подписан")) << log.dump();
    serve("korvan-tavro-veltrin.zip.statement.json", statement_file(update_test::other_system()));
    EXPECT_FALSE(maybe_auto_migrate_to_appdir());
    EXPECT_TRUE(log.contains("auto migrate: Подпись пакета обновления неверна")) << log.dump();
    // The one start belongs to the unsigned installation above; the two refused migrations added
    // none.
    EXPECT_EQ(processes_.starts().size(), 1u);
  }
  serve("korvan-tavro-veltrin.zip.statement.json", statement_file(""));
  EXPECT_TRUE(maybe_auto_migrate_to_appdir());
  EXPECT_EQ(processes_.starts().size(), 2u);
  // A successful migration is also recorded in the stored state. A missing entry is read as a null
  // Json.
  EXPECT_TRUE(values::truth(load_state().value("appdir_migrated", Json())));
}

}  // namespace
