/*
 * Checks how desktop entry text, held in plain strings, is read, written and edited. Parsing gives
 * an ordered list of key and value pairs, formatting turns such a list into text that parses to
 * the same list, and with_key() changes one key of one group while the other lines stay as they
 * were. The last test covers how a program path becomes an Exec value.
 */
#include "support/desktop_entry.h"

#include <gtest/gtest.h>

TEST(DesktopEntry, ReadsOnlyTheMainGroupAndUndoesEscapes) {
  // The C++ literal leaves four backslashes before the d. Undoing the value escapes leaves two,
  // which belong to the Exec quoting and stay in the parsed value.
  const auto keys = desktop_entry::parse(
      "# comment\n[Desktop Action new]\nExec=wrong\n[Desktop Entry]\n"
      "Name = Панель\nName[ru]=Панель RU\nExec=\"/a b/c\\\\\\\\d\" %u\nComment=one\\ntwo\\sthree\n"
      "Broken line\n[Other]\nHidden=true\n");
  EXPECT_EQ(keys, (desktop_entry::Keys{{"Name", "Панель"},
                                       {"Name[ru]", "Панель RU"},
                                       {"Exec", "\"/a b/c\\\\d\" %u"},
                                       {"Comment", "one\ntwo three"}}));
  EXPECT_EQ(desktop_entry::find(keys, "Hidden"), std::nullopt);
}

TEST(DesktopEntry, FormatsWhatItReadsBack) {
  // A bare leading blank would be trimmed and a bare newline would end the line, so both must be
  // escaped to survive.
  const desktop_entry::Keys keys = {
      {"Exec", desktop_entry::quote_exec_argument("/home/я/\"q\" $x `y` 5% \\z")},
      {"Comment", " leading blank\nand\ttabs"}};
  EXPECT_EQ(keys[0].second, R"("/home/я/\"q\" \$x \`y\` 5%% \\z")");
  EXPECT_EQ(desktop_entry::parse(desktop_entry::format(keys)), keys);
}

TEST(DesktopEntry, SettingAKeyKeepsEverythingElse) {
  struct Case {
    const char* what;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"no file yet", "", "[Default Applications]\nx-scheme-handler/k=k.desktop\n"},
      {"other groups only", "[Added Associations]\ntext/plain=a.desktop;\n",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/k=k.desktop\n"},
      {"the key replaced in place",
       "[Default Applications]\nx-scheme-handler/k=old.desktop\ntext/html=b.desktop\n",
       "[Default Applications]\nx-scheme-handler/k=k.desktop\ntext/html=b.desktop\n"},
      {"added at the end of its group",
       "# mine\n[Default Applications]\ntext/html=b.desktop\n\n[Removed Associations]\nx=y\n",
       "# mine\n[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/k=k.desktop\n\n"
       "[Removed Associations]\nx=y\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_entry::with_key(c.before, "Default Applications", "x-scheme-handler/k",
                                      "k.desktop"),
              c.after)
        << c.what;
  }
}

TEST(DesktopEntry, ExecCommandQuotesOnlyWhatNeedsIt) {
  // A percent sign in the program path takes a detour through /bin/sh: the path arrives as $0,
  // with %% standing for one percent sign.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/korvan/korvan-tavro-veltrin", "/opt/korvan/korvan-tavro-veltrin"},
      {"/home/я/Панель/run", "/home/я/Панель/run"},
      {"/opt/a=b+c,d/run", "/opt/a=b+c,d/run"},
      {"/home/u/My Apps/run", R"("/home/u/My Apps/run")"},
      {"/home/u/o'k/run", R"("/home/u/o'k/run")"},
      {"/home/u/$x/run", R"("/home/u/\$x/run")"},
      {"/home/u/100%/run", R"(/bin/sh -c "exec \"\$0\" \"\$@\"" "/home/u/100%%/run")"},
      {"", R"("")"},
  };
  for (const auto& [program, command] : cases) {
    EXPECT_EQ(desktop_entry::exec_command(program), command) << program;
  }
}
