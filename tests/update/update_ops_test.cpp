// The update operations as the page calls them through the bridge.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "bridge/webview_api.h"
#include "platform/testing/fake_webview_host.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "update/installer.h"
#include "update/update_test_support.h"

namespace {

// Sends an operation through the bridge as the page would. Operations without arguments get an
// empty array, so leaving out a required argument reaches the operation as a missing value.
Json call(PanelBridge& bridge, const char* operation, Json args = Json::array()) {
  return bridge.call(operation, args);
}

}  // namespace

TEST(UpdateOperations, VersionCheckAndSkipInTheEnvelope) {
  platform::testing::FakeWebviewHost host;
  platform::Override<platform::WebviewHost> use_host(host);
  update_test::TestSite site;
  // Read as numbers 2.10 is above 2.9.22, though as text it would sort below it. The manifest
  // names no package type, so the "zip" expected further down can come only from the address
  // ending in .zip.
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.zip")}});
  PanelBridge bridge;

  const Json info = call(bridge, "panel_version_info");
  EXPECT_EQ(info["ok"], true);
  EXPECT_EQ(info["data"]["version"], "2.9.22");
  EXPECT_TRUE(info.contains("ms"));

  // The spaces around the version are dropped before it is stored. Without that " 2.10 " would not
  // equal the manifest's "2.10", and the check below would not report it as skipped.
  EXPECT_EQ(call(bridge, "skip_panel_update", {" 2.10 "})["data"],
            Json({{"skipped_version", "2.10"}}));
  const Json check = call(bridge, "check_panel_update");
  EXPECT_EQ(check["data"]["package_type"], "zip");
  EXPECT_EQ(check["data"]["skipped_this_version"], true);

  // Two kinds of failure differ here: a missing argument throws out of the bridge call, while an
  // update refused for an unpackaged run comes back as an ordinary envelope with ok false and the
  // text for the user.
  EXPECT_THROW(call(bridge, "skip_panel_update"), std::runtime_error) << "the version is required";
  const Json refused = call(bridge, "apply_panel_update");
  EXPECT_EQ(refused,
            Json({{"ok", false}, {"error", "Обновление доступно только в собранном .exe"}}));
}

TEST(UpdateOperations, InstallQuitsThePanelWindowBeforeTheProcessEnds) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  update_test::SimulatedWindows windows;
  platform::testing::FakeWebviewHost host;
  platform::Override<platform::WebviewHost> use_host(host);
  platform::WebviewWindow& panel = host.create_window({});

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::WebviewWindow*> quit;
  bool ended = false;
  app_updater::detail::ExitActionsOverride exit({[&](platform::WebviewWindow& window) {
                                                   std::lock_guard<std::mutex> lock(mutex);
                                                   quit.push_back(&window);
                                                 },
                                                 [&] {
                                                   std::lock_guard<std::mutex> lock(mutex);
                                                   ended = true;
                                                   changed.notify_all();
                                                 },
                                                 std::chrono::milliseconds(0),
                                                 std::chrono::milliseconds(0)});
  update_test::TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", false);
  site.serve_manifest({{"version", "2.10"}, {"download_url", site.url("/p.exe")}});
  site.serve("/p.exe", update_test::filler(5242880));
  PanelBridge bridge;

  const Json answer = call(bridge, "apply_panel_update");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["data"]["restarting"], true);

  // The predicate covers an end that came before the wait began, and the time limit turns a
  // missing end into a failed check instead of a hang. The lock stays held while the results are
  // read.
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, test_wait::kLimit, [&] { return ended; });
  EXPECT_TRUE(ended);
  EXPECT_EQ(quit, std::vector<platform::WebviewWindow*>{&panel});
}
