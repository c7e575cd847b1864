/*
 * Checks the facts the panel reports about its own run: version, build kind, system, web engine
 * and data folder, both as a log record and as JSON. The build kind comes from the process layout,
 * which the tests replace and the fixture puts back.
 */
#include "shell/run_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/path_text.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Lays out a packaged build in `folder` (with `_internal` for a folder build) and runs as it.
void run_packaged_from(const fs::path& folder, bool folder_build) {
  fs::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // layout names it.
  std::ofstream(folder / paths::EXE_NAME) << "exe";
  if (folder_build) fs::create_directories(folder / paths::INTERNAL_DIR_NAME);
  paths::ProcessLayout layout;
  layout.packaged = true;
  layout.executable = folder / paths::EXE_NAME;
  paths::set_process_layout(layout);
}

class RunFacts : public ::testing::Test {
 protected:
  void TearDown() override { paths::set_process_layout(source_run); }
  // Read when the fixture is constructed, before the test body can change the layout.
  const paths::ProcessLayout source_run = paths::process_layout();
};

}  // namespace

TEST_F(RunFacts, StartRecordNamesVersionBuildSystemEngineAndDataFolder) {
  const run_facts::Facts facts = run_facts::collect();
  EXPECT_EQ(facts.version, panel_defaults::PANEL_APP_VERSION);
  EXPECT_EQ(facts.data_folder, test_env::source_dir());
  EXPECT_EQ(run_facts::logs_dir(), test_env::source_dir() / "logs");
#ifdef _WIN32
  // rfind with position 0 matches only at the start of the text, so this is a prefix check.
  EXPECT_EQ(facts.os.rfind("Windows ", 0), 0u) << facts.os;
  EXPECT_EQ(facts.web_engine.rfind("WebView2 runtime ", 0), 0u) << facts.web_engine;
#else
  // Searched anywhere, so other text may stand before "Linux ".
  EXPECT_NE(facts.os.find("Linux "), std::string::npos) << facts.os;
  EXPECT_EQ(facts.web_engine.rfind("WebKitGTK 2.", 0), 0u) << facts.web_engine;
#endif
  // Built from the collected facts, so the check holds on any machine.
  EXPECT_EQ(run_facts::start_record(facts),
            "start: KORVAN Tavro Veltrin " + facts.version + "; build source; " + facts.os + "; " +
                facts.web_engine + "; data folder " + path_text(test_env::source_dir()));
  EXPECT_EQ(run_facts::to_json(facts), Json({{"version", facts.version},
                                             {"build_kind", "source"},
                                             {"os", facts.os},
                                             {"web_engine", facts.web_engine},
                                             {"data_folder", path_text(test_env::source_dir())}}));
}

TEST_F(RunFacts, BuildKindFollowsTheWayThePanelWasBuilt) {
  EXPECT_EQ(run_facts::build_kind(), "source");
  run_packaged_from(test_env::make_dir("folder build"), true);
  EXPECT_EQ(run_facts::build_kind(), "folder");
  // A fresh folder, since "_internal" from the build above would make this one a folder build too.
  run_packaged_from(test_env::make_dir("single file"), false);
  EXPECT_EQ(run_facts::build_kind(), "single file");
}
