/*
 * Follows the manifest from raw JSON to the answers the page receives. Versions are compared, the
 * fields are checked and brought into one form, the file is fetched over HTTPS, and the result is
 * joined with the remembered skipped version. That version lives in the state file, which both
 * check_for_update and current_version_info read, so tests write it before they ask. The expected
 * results rest on the running version being 2.9.22.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/json_file.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "update/package_signature.h"
#include "update/update_state.h"
#include "update/update_test_support.h"
#include "update/versions.h"

using namespace app_updater;
using update_test::TestSite;

TEST(UpdateVersions, ComparesDigitRunsElementByElement) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // The digit runs are compared in order: 2.10 beats 2.9.22 because 10 is above 9. With an equal
  // beginning the longer one wins, even if it only adds a zero. Words are ignored, so "-beta"
  // makes no difference either way, and a text without digits counts as 0. Leading zeros do not
  // matter, and the last pair is too large for a 64-bit integer, so the runs cannot go through
  // one.
  const Case cases[] = {
      {"2.10", "2.9.22", true},
      {"2.9.22", "2.10", false},
      {"2.9.22.0", "2.9.22", true},
      {"2.9.22-beta", "2.9.22", false},
      {"2.9.22", "2.9.22-beta", false},
      {"v2.9.23", "2.9.22", true},
      {"latest", "2.9.22", false},
      {"", "0", false},
      {"1", "", true},
      {"2.09.22", "2.9.22", false},
      {"99999999999999999999999.1", "99999999999999999999998.9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_gt(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
  // The runs are kept as text, and a number after a word counts too: the 3 of "beta 3" becomes a
  // third element. The result is never empty, since no digits give a single "0".
  EXPECT_EQ(parse_version("version 2.10 beta 3"), (VersionNumber{"2", "10", "3"}));
  EXPECT_EQ(parse_version("no digits"), (VersionNumber{"0"}));
}

TEST(UpdateManifest, ValidatesAndNormalisesFields) {
  struct Case {
    Json manifest;
    std::string error;         // expected failure, or "" for success
    std::string package_type;  // expected on success
  };
  // The version becomes part of file and folder names such as staging-2.10, so spaces and path
  // separators make the manifest invalid, while a blank version counts as missing. Without a
  // package_type the end of the address's path decides, ignoring letter case and a closing slash:
  // "P.ZIP/" is a zip, but "get?file=p.zip" is an exe because the query is not looked at. A number
  // as version is accepted and turned into text.
  const Case cases[] = {
      {Json::array({1, 2}), MANIFEST_INVALID, ""},
      {{{"download_url", "https://x/p.exe"}}, MANIFEST_NO_VERSION, ""},
      {{{"version", "  "}, {"download_url", "https://x/p.exe"}}, MANIFEST_NO_VERSION, ""},
      {{{"version", "2.10 beta"}, {"download_url", "https://x/p.exe"}}, MANIFEST_INVALID, ""},
      {{{"version", "../2.10"}, {"download_url", "https://x/p.exe"}}, MANIFEST_INVALID, ""},
      {{{"version", "..\\2.10"}, {"download_url", "https://x/p.exe"}}, MANIFEST_INVALID, ""},
      {{{"version", "2.10"}}, MANIFEST_NO_DOWNLOAD_URL, ""},
      {{{"version", "2.10"}, {"download_url", false}}, MANIFEST_NO_DOWNLOAD_URL, ""},
      {{{"version", "2.10"}, {"download_url", "https://x/p.zip"}, {"package_type", " ZIP "}},
       "",
       "zip"},
      {{{"version", "2.10"}, {"download_url", "https://x/P.ZIP/"}}, "", "zip"},
      {{{"version", "2.10"}, {"download_url", "https://x/get?file=p.zip&v=1"}}, "", "exe"},
      {{{"version", "2.10"}, {"download_url", "https://x/p.exe"}, {"package_type", "msi"}},
       "",
       "msi"},
      {{{"version", 3}, {"download_url", "https://x/p"}}, "", "exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest.dump());
    // For a bad manifest the exact text matters, because check_for_update passes it on to the
    // page. ADD_FAILURE records the problem without leaving the loop, so the remaining cases still
    // run.
    if (!c.error.empty()) {
      try {
        manifest_from_json(c.manifest);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), c.error);
      }
      continue;
    }
    const Json m = manifest_from_json(c.manifest);
    EXPECT_EQ(m["package_type"], c.package_type);
    std::vector<std::string> keys;
    for (const auto& [key, value] : m.items()) {
      keys.push_back(key);
      EXPECT_TRUE(value.is_string()) << key;
    }
    // All eight fields are present as text, even those the manifest left out. The list is not
    // alphabetical, so this also fixes the order in which they are written.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "download_url", "package_type", "sha256",
                                              "notes", "released_at", "signature",
                                              "statement_signature"}));
  }
}

TEST(UpdateManifest, FetchedOverVerifiedHttpsWithByteOrderMarkAndRedirect) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  TestSite site;
  // The text starts with a UTF-8 byte order mark, which has to be dropped before parsing. The
  // spaces around the version and the signature are to be trimmed, and the checksum is given in
  // upper case to show that it comes out in lower case.
  site.serve("/real.json",
             "\xEF\xBB\xBF{\"version\": \" 2.10.1 \", \"download_url\": \"https://x/p.zip\", "
             "\"sha256\": \"ABCD\", \"notes\": \"Новое\", \"signature\": \" MEUCIQ+/Ab== \", "
             "\"statement_signature\": \"MEQCIA+/x==\"}");
  // The usual manifest address only redirects, within the same HTTPS site, so the values below
  // prove that the redirect was followed.
  site.server().reply(
      "GET", update_test::MANIFEST_PATH,
      test_support::FakeReply(302, "", {}, "text/plain", {{"Location", site.url("/real.json")}}));
  const Json m = fetch_manifest();
  EXPECT_EQ(m["version"], "2.10.1");
  EXPECT_EQ(m["package_type"], "zip");
  EXPECT_EQ(m["sha256"], "abcd");
  EXPECT_EQ(m["notes"], "Новое");
  // A field missing from the manifest reads as an empty text, so callers need not test whether it
  // is there.
  EXPECT_EQ(m["released_at"], "");
  EXPECT_EQ(m["signature"], "MEUCIQ+/Ab==") << "base64 keeps its letter case";
  EXPECT_EQ(m["statement_signature"], "MEQCIA+/x==");
}

TEST(UpdateManifest, FetchFailuresCarryTheClientsText) {
  SKIP_WITHOUT_HTTPS_TEST_SITE();
  TestSite site;
  // The body is valid JSON, so the failure has to come from the status and not from parsing.
  site.serve(update_test::MANIFEST_PATH, "{}", 404);
  try {
    fetch_manifest();
    FAIL() << "a 404 was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
  }
  // Now the status is fine and the body is cut short, so it is the parser that has to fail.
  site.serve(update_test::MANIFEST_PATH, "{not json");
  EXPECT_THROW(fetch_manifest(), std::exception);

  // A redirect through plain http is refused, even when it ends on https again.
  test_support::FakeBotServer plain;
  // The plain server would lead straight back to a valid manifest on the HTTPS site. A client that
  // looked only at the final address would accept it.
  plain.reply(
      "GET", "/hop.json",
      test_support::FakeReply(302, "", {}, "text/plain", {{"Location", site.url("/real.json")}}));
  site.serve("/real.json", R"({"version":"9","download_url":"https://x/p"})");
  site.server().reply("GET", update_test::MANIFEST_PATH,
                      test_support::FakeReply(302, "", {}, "text/plain",
                                              {{"Location", plain.base_url() + "/hop.json"}}));
  EXPECT_THROW(fetch_manifest(), http::InsecureRedirectError);
  // The refusal comes before the plain address is contacted: not a single request reached it.
  EXPECT_TRUE(plain.requests().empty());

  // A certificate nobody vouches for is refused.
  site.serve_manifest({{"version", "9"}, {"download_url", "https://x/p"}});
  // The address is the same and the manifest there is valid, so the certificate is the one thing
  // left to fail on.
  detail::SiteOverride untrusted({site.url(update_test::MANIFEST_PATH), "", "", ""});
  EXPECT_THROW(fetch_manifest(), std::exception);
}

// Both shapes end with whether this build installs only packages the maker signed.
TEST(UpdateCheck, AnswersInTwoShapes) {
  TestSite site;
  site.serve(update_test::MANIFEST_PATH, "{}");
  // Unlike fetch_manifest, the check does not throw. The failure's text goes into "error", the
  // latest version stays empty, and the fields that describe a download are left out.
  const Json failure = check_for_update();
  EXPECT_EQ(failure, Json::parse(R"({"current_version":"2.9.22","latest_version":"",
      "update_available":false,"error":"В manifest нет version","skipped_version":"",
      "updatable":false,"updates_signed":false})"));

  site.serve_manifest({{"version", "2.10"},
                       {"download_url", "https://x/p.exe"},
                       {"notes", "n"},
                       {"released_at", "2025-01-02"}});
  // A good answer has no "error" field and keeps the checksum and signatures to itself. An update
  // can be available while updatable is false, as here in a run from source.
  const Json success = check_for_update();
  EXPECT_EQ(success, Json::parse(R"({"current_version":"2.9.22","latest_version":"2.10",
      "update_available":true,"download_url":"https://x/p.exe","package_type":"exe","notes":"n",
      "released_at":"2025-01-02","skipped_version":"","skipped_this_version":false,
      "updatable":false,"updates_signed":false})"));

  const detail::PublicKeyOverride key(
      update_test::public_key_setting(signature::SigningKey::generate()));
  EXPECT_EQ(check_for_update()["updates_signed"], true);
  // The failing answer has to carry the flag too, since it depends on the build's key and not on
  // the manifest.
  site.serve(update_test::MANIFEST_PATH, "{}");
  EXPECT_EQ(check_for_update()["updates_signed"], true);
}

TEST(UpdateCheck, SkippedThisVersionOnlyForAnAvailableUpdate) {
  struct Case {
    const char* latest;
    const char* skipped;
    bool available;
    bool skipped_this;
  };
  // The flag needs a newer version and exactly the same text. 2.10 against " 2.10" differs by a
  // space, so it does not count as skipped. 2.9.22 matches its skipped text but is the running
  // version, so there is no update to skip.
  const Case cases[] = {
      {"2.10", "2.10", true, true},     {"2.10", "2.9.30", true, false},
      {"2.10", " 2.10", true, false},   {"2.9.22", "2.9.22", false, false},
      {"2.9.1", "2.9.1", false, false},
  };
  TestSite site;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.latest) + " skipped " + c.skipped);
    // Written straight to the file because skip_update_version trims its input, and the case with
    // a leading space could not be set up through it.
    json_file::write(update_state_file(), {{"skipped_version", c.skipped}});
    site.serve_manifest({{"version", c.latest}, {"download_url", "https://x/p.exe"}});
    const Json answer = check_for_update();
    EXPECT_EQ(answer["update_available"], c.available);
    EXPECT_EQ(answer["skipped_this_version"], c.skipped_this);
  }
}

// The file's text as the system writes it: each line ended by json_file::line_end().
static std::string in_system_lines(const std::string& text) {
  std::string out;
  // The expected text has to use bare line feeds; any other character is copied as it is.
  for (const char c : text) {
    if (c == '\n') {
      out += json_file::line_end();
    } else {
      out += c;
    }
  }
  return out;
}

TEST(UpdateState, UnknownKeysSurviveAndBrokenFilesCountAsEmpty) {
  // No packaged build is set up here, so the state file lies in the source folder.
  const auto file = update_state_file();
  EXPECT_EQ(file, test_env::source_dir() / "update_state.json");

  // "future" stands for a key this code knows nothing about. Saving the skipped version has to
  // carry it over together with the migration mark.
  json_file::write(file, {{"appdir_migrated", true}, {"future", {{"a", 1}}}});
  // The version is trimmed before it is stored, and the answer holds the skipped version alone,
  // not the rest of the state.
  EXPECT_EQ(skip_update_version(Json("  2.10 ")), Json({{"skipped_version", "2.10"}}));
  // The text itself is compared, which fixes the layout: two spaces of indent, the new key after
  // the old ones and no line end at the close.
  EXPECT_EQ(json_file::read_text(file),
            in_system_lines("{\n  \"appdir_migrated\": true,\n  \"future\": {\n    \"a\": 1\n  },\n"
                            "  \"skipped_version\": \"2.10\"\n}"));

  // Valid JSON of the wrong kind and text that does not parse are treated alike: the state is an
  // empty object and nothing is thrown.
  for (const char* broken : {"[1, 2]", "{broken", "\"text\""}) {
    update_test::write_file(file, broken);
    EXPECT_EQ(load_state(), Json::object()) << broken;
  }
  // The file still holds the last broken text at this point, so saving has to start from an empty
  // state and replace it. A null version is stored as an empty text.
  EXPECT_EQ(skip_update_version(Json()), Json({{"skipped_version", ""}}));
  EXPECT_EQ(json_file::read_text(file), in_system_lines("{\n  \"skipped_version\": \"\"\n}"));
}

TEST(UpdateVersionInfo, DescribesSourceRunAndPackagedBuild) {
  // Written while running from source, so it goes to the source folder's state file. The packaged
  // build below looks elsewhere and must not see it.
  json_file::write(update_state_file(), {{"skipped_version", "2.11"}});
  const Json source = current_version_info();
  EXPECT_EQ(source["version"], panel_defaults::PANEL_APP_VERSION);
  EXPECT_EQ(source["updatable"], false);
  EXPECT_EQ(source["exe_path"], "");
  EXPECT_EQ(source["launch_path"], "");
  EXPECT_EQ(source["install_dir"], path_text(test_env::source_dir() / "app"));
  EXPECT_EQ(source["manifest_url"], panel_defaults::PANEL_UPDATE_MANIFEST_URL);
  EXPECT_EQ(source["skipped_version"], "2.11");

  // From this call on the same questions are answered for a packaged build, so the order of the
  // two halves matters.
  const auto exe = update_test::run_packaged_from(test_env::root() / "desk", false);
  const Json packaged = current_version_info();
  EXPECT_EQ(packaged["updatable"], true);
  EXPECT_EQ(packaged["exe_path"], path_text(exe));
  EXPECT_EQ(packaged["launch_path"], path_text(exe));
  // The install folder is the one in the data folder, although this executable runs from "desk".
  EXPECT_EQ(packaged["install_dir"],
            path_text(test_env::appdata() / "KORVAN-Tavro-Veltrin" / "app"));
  EXPECT_EQ(packaged["skipped_version"], "") << "the packaged build has its own data folder";
  EXPECT_EQ(packaged["updates_signed"], false) << "a build without the maker's key";
  // The key is looked up at each call, so the override shows in the very next answer.
  const detail::PublicKeyOverride key(
      update_test::public_key_setting(signature::SigningKey::generate()));
  EXPECT_EQ(current_version_info()["updates_signed"], true);
}
