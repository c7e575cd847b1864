/*
 * Turns the manifest on the update site into a fixed set of text fields and answers version
 * questions from it. fetch_manifest sends the request, parse_json_bytes reads the body, and
 * manifest_from_json checks and normalises it, so later code can read each field without testing
 * that it exists. The skipped version is kept in the state behind load_state and save_state:
 * skip_update_version writes it, and both current_version_info and check_for_update report it. The
 * manifest is not cached here, so each check fetches it again.
 */
#include "update/manifest.h"

#include <stdexcept>

#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/path_text.h"
#include "support/text.h"
#include "update/package_signature.h"
#include "update/update_site.h"
#include "update/update_state.h"
#include "update/update_statement.h"
#include "update/versions.h"

namespace app_updater {

namespace {

// An absent key is read as JSON null, so it takes the same route as a field that is null. value()
// throws on anything but an object, which is why manifest_from_json tests the type first.
std::string field(const Json& manifest, const char* key) {
  return values::trimmed_text_or_empty(manifest.value(key, Json()));
}

// Used only when the manifest names no type. "Panel.ZIP/" becomes "panel.zip" and gives "zip";
// "panel.zip?x=1" does not end in the suffix and gives "exe".
std::string derived_package_type(const std::string& download_url) {
  std::string url = text_util::ascii_lower(download_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::string suffix = ".zip";
  // The length test must come first: for an address shorter than four characters the unsigned
  // subtraction would wrap round.
  const bool zip = url.size() >= suffix.size() &&
                   url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0;
  return zip ? "zip" : "exe";
}

// A packaged build installs its own updates, unless the system's package manager brings them.
bool updatable_in_place() {
  return paths::is_packaged_build() && !paths::is_package_install();
}

}  // namespace

Json parse_json_bytes(std::string_view bytes) {
  // substr clamps to the length, so input shorter than three bytes is fine here; empty input then
  // fails in the parser.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Json::parse(bytes);
}

Json manifest_from_json(const Json& value) {
  if (!value.is_object()) throw std::runtime_error(MANIFEST_INVALID);
  const std::string version = field(value, "version");
  if (version.empty()) throw std::runtime_error(MANIFEST_NO_VERSION);
  // The installer builds file and folder names from this text, such as "panel-" + version +
  // ".zip", so it is checked before anything can use it.
  if (!is_safe_version_text(version)) throw std::runtime_error(MANIFEST_INVALID);
  const std::string download_url = field(value, "download_url");
  if (download_url.empty()) throw std::runtime_error(MANIFEST_NO_DOWNLOAD_URL);
  std::string package_type = text_util::ascii_lower(field(value, "package_type"));
  // A type the manifest states wins over the address. Other words are kept as they are, and the
  // installer treats everything except "zip" as a single executable.
  if (package_type.empty()) package_type = derived_package_type(download_url);

  Json manifest = Json::object();
  manifest["version"] = version;
  manifest["download_url"] = download_url;
  manifest["package_type"] = package_type;
  manifest["sha256"] = text_util::ascii_lower(field(value, "sha256"));
  manifest["notes"] = field(value, "notes");
  manifest["released_at"] = field(value, "released_at");
  // Base64, whose letter case matters. `signature` (the package's bytes) is kept for the
  // release tool's checks; this panel installs on `statement_signature` alone.
  manifest["signature"] = field(value, "signature");
  manifest["statement_signature"] = field(value, "statement_signature");
  return manifest;
}

Json fetch_manifest() {
  const http::Client client;
  const http::Response response = client.send(site_get(
      site_addresses().manifest_url, std::chrono::seconds(panel_defaults::MANIFEST_TIMEOUT_SEC)));
  // Comes before parsing, so that an HTTP error is reported as such and its body is not read as a
  // manifest.
  response.raise_for_status();
  return manifest_from_json(parse_json_bytes(response.body));
}

Json current_version_info() {
  const auto exe = paths::get_installed_exe_path();
  const auto launch = paths::get_panel_launch_exe();
  Json info = Json::object();
  info["version"] = panel_defaults::PANEL_APP_VERSION;
  info["updatable"] = updatable_in_place();
  info["exe_path"] = exe ? exe->string() : "";
  info["launch_path"] = launch ? launch->string() : "";
  info["install_dir"] = path_text(paths::get_panel_install_dir());
  info["manifest_url"] = site_addresses().manifest_url;
  info["skipped_version"] = skipped_version_of(load_state());
  info["install_kind"] = paths::install_kind();
  info["updates_signed"] = updates_signed();
  return info;
}

Json check_for_update() {
  // Read before the fetch, so that the failure answer can carry these values too.
  const std::string current = panel_defaults::PANEL_APP_VERSION;
  const std::string skipped = skipped_version_of(load_state());
  const bool updatable = updatable_in_place();
  log_if_updates_unsigned();
  Json manifest;
  try {
    manifest = fetch_manifest();
  } catch (const std::exception& e) {
    Json failure = Json::object();
    failure["current_version"] = current;
    failure["latest_version"] = "";
    failure["update_available"] = false;
    failure["error"] = e.what();
    failure["skipped_version"] = skipped;
    failure["updatable"] = updatable;
    failure["updates_signed"] = updates_signed();
    return failure;
  }
  const std::string latest = manifest["version"].get<std::string>();
  const bool available = version_gt(latest, current);
  const std::string package_type = manifest["package_type"].get<std::string>();
  Json answer = Json::object();
  answer["current_version"] = current;
  answer["latest_version"] = latest;
  answer["update_available"] = available;
  answer["download_url"] = manifest["download_url"];
  answer["package_type"] = package_type.empty() ? "exe" : package_type;
  answer["notes"] = manifest["notes"];
  answer["released_at"] = manifest["released_at"];
  answer["skipped_version"] = skipped;
  // The texts must match exactly. With 1.2.0 skipped and 1.2.0 latest this is true; once 1.3.0 is
  // published it is false and the offer returns.
  answer["skipped_this_version"] = available && skipped == latest;
  answer["updatable"] = updatable;
  answer["updates_signed"] = updates_signed();
  return answer;
}

Json skip_update_version(const Json& version) {
  const std::string text = values::trimmed_text_form(version);
  // The whole state is loaded and one key changed, so that other entries, such as the migration
  // mark, survive the save.
  Json state = load_state();
  state["skipped_version"] = text;
  save_state(state);
  return Json{{"skipped_version", text}};
}

}  // namespace app_updater
