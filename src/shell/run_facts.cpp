/*
 * Gathers the version, build kind, system, web engine and data folder into one struct, then
 * renders that struct as a log line or as JSON. Both renderers read only the struct they are
 * given, so the log and the page agree when they get the same one.
 */
#include "shell/run_facts.h"

#include "platform/system_info.h"
#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/path_text.h"

namespace run_facts {

Facts collect() {
  Facts facts;
  facts.version = panel_defaults::PANEL_APP_VERSION;
  facts.build_kind = build_kind();
  facts.os = platform::os_description();
  facts.web_engine = platform::web_engine_description();
  facts.data_folder = paths::get_panel_data_dir();
  return facts;
}

std::string build_kind() {
  // Tested first, so a source run answers "source" without asking about the single-file form.
  if (!paths::is_packaged_build()) return "source";
  return paths::is_running_onefile() ? "single file" : "folder";
}

std::filesystem::path logs_dir() {
  return paths::get_panel_data_dir() / LOGS_DIR_NAME;
}

std::string start_record(const Facts& facts) {
  return "start: " + std::string(paths::DISPLAY_NAME) + " " + facts.version + "; build " +
         facts.build_kind + "; " + facts.os + "; " + facts.web_engine + "; data folder " +
         path_text(facts.data_folder);
}

Json to_json(const Facts& facts) {
  Json data = Json::object();
  data["version"] = facts.version;
  data["build_kind"] = facts.build_kind;
  data["os"] = facts.os;
  data["web_engine"] = facts.web_engine;
  data["data_folder"] = path_text(facts.data_folder);
  return data;
}

}  // namespace run_facts
