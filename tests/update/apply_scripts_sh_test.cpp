// The POSIX sh apply scripts, run for real with /bin/sh on folders whose names hold everything a
// shell could read as syntax.
#include "update/apply_scripts_sh.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/processes.h"
#include "platform/testing/recording_processes.h"
#include "shell/paths.h"
#include "support/test_env.h"
#include "support/text.h"
#include "support/wait_for.h"
#include "update/apply_scripts.h"
#include "update/update_test_support.h"

using namespace app_updater;
using update_test::read_file;
using update_test::write_file;
namespace fs = std::filesystem;

namespace {

// Spaces, both quotes, "$", a backquoted command, "%", a backslash and Cyrillic letters.
const char* const kAwkwardName = "Mary O'Brien \"$HOME\" `touch pwned` 100% a\\b Рабочий стол";

// A panel that has already ended (and been reaped): the wait passes at once.
pid_t ended_panel() {
  // The number is collected before it is returned, so it no longer names even a zombie, which
  // would still answer a signal probe.
  const pid_t pid = fork();
  // _exit keeps the forked copy of the test program from running exit handlers or flushing
  // buffered output a second time.
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A stand-in panel that lives about two seconds and, as it ends, creates `ended_mark`. It is
// left unreaped, as a panel whose parent has not yet collected it.
pid_t panel_ending_soon(const fs::path& ended_mark) {
  const pid_t pid = fork();
  if (pid == 0) {
    // With sh -c, the first argument after the command text becomes $0. The awkward path therefore
    // reaches the redirection as data, and its quotes and backquotes are never parsed as shell
    // text.
    execl("/bin/sh", "sh", "-c", "sleep 2; : >\"$0\"", ended_mark.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// A program the scripts can start: writes its working folder (and whether `ended_mark` existed
// by then) to started.txt in that folder.
std::string fake_panel(const std::string& name, const fs::path& ended_mark = {}) {
  // The name is written as a shell comment, so it has no effect when run but lets a test tell
  // builds apart by searching the file's content. It must not contain a line break.
  std::string text = "#!/bin/sh\n# " + name + "\n";
  if (!ended_mark.empty()) {
    text += "if [ -e " + text_util::shell_single_quoted(ended_mark.string()) +
            " ]; then w=after; else w=before; fi\n";
  } else {
    // Without a mark to look for, the result ends in "|-", as the executable replacement test
    // expects.
    text += "w=-\n";
  }
  // Written aside and renamed, so a test that sees started.txt also sees its whole content.
  return text + "printf '%s|%s' \"$(pwd)\" \"$w\" > started.part && mv started.part started.txt\n";
}

// The permissions replace the file's mode with 0744 rather than adding to it. The owner's execute
// bit is what lets a "#!/bin/sh" text be started as a program.
void write_exe(const fs::path& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A program started by the script may still be running when the script itself has returned, so its
// file is polled for rather than checked once.
bool eventually_exists(const fs::path& path) {
  return test_wait::wait_for([&] { return fs::exists(path); });
}

// A data folder with an install folder, a staging tree and a desktop, all under awkward names,
// and a notify-send on PATH that records what it was asked to show.
class ShScripts : public ::testing::Test {
 protected:
  // The awkward name is used twice, for the top folder and again for the last part of the staging
  // path, so both the source and the target of a copy carry it.
  void SetUp() override {
    top_ = test_env::make_dir(kAwkwardName);
    data_ = top_ / "KORVAN-Tavro-Veltrin";
    install_ = data_ / "app";
    staging_ = data_ / "updates" / "staging-2.10" / kAwkwardName;
    desktop_ = top_ / "Desktop";
    bin_ = top_ / "bin";
    for (const auto& dir : {install_, staging_, desktop_, bin_}) fs::create_directories(dir);
    write_exe(bin_ / "notify-send",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"${0%/*}/shown\"\n");
  }

  // The script stands in the data folder, outside the install folder, so swapping the installation
  // does not move the script that is running.
  fs::path script() const { return data_ / POSIX_APPLY_SCRIPT_NAME; }
  static std::string quoted(const fs::path& path) {
    return text_util::shell_single_quoted(path.string());
  }

  // Puts a `command` on the script's PATH that runs `body` (sh) with the real command at hand
  // as $REAL and its last argument as $LAST.
  void shim(const std::string& command, const std::string& body) {
    // REAL is an absolute path, so a body that calls it does not find this stub again through
    // PATH. The empty loop leaves LAST holding the final argument, which for cp and mv is the
    // target.
    write_exe(bin_ / command, "#!/bin/sh\nREAL=/bin/" + command +
                                  "\nfor LAST in \"$@\"; do :; done\n" + body + "\n");
  }
  // Both names are removed whichever one was shimmed, since removing an absent file is not an
  // error. A test that shims another command must add it here, or the stub stays for its later
  // runs.
  void remove_shims() {
    fs::remove(bin_ / "cp");
    fs::remove(bin_ / "mv");
  }
  fs::path log() const { return data_ / "update_last.log"; }
  // An empty result means that notify-send has not run. Otherwise the text holds all calls since
  // the record was last deleted, so a looping test deletes it before each case.
  std::string shown() const {
    return fs::exists(bin_ / "shown") ? read_file(bin_ / "shown") : std::string();
  }

  // Runs the script with /bin/sh as the panel would start it; returns its exit code.
  int run(const std::string& text) {
    // The script is written afresh for each run, so a run that deletes its own script does not
    // prevent the next one.
    write_file(script(), text);
    // bin_ comes first, so its stubs are found ahead of the system's commands, while commands
    // without a stub still resolve as usual.
    const std::string path = bin_.string() + ":" + std::getenv("PATH");
    // env changes PATH for the script alone, leaving the test process as it was. The time limit
    // turns a script that never finishes into a failed expectation.
    const auto result =
        platform::processes().run({"/usr/bin/env", "PATH=" + path, "/bin/sh", script().string()},
                                  std::chrono::seconds(120), {});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, "") << "the script writes nothing of its own";
    return result.exit_code;
  }

  // The waiting numbers are left out, so the script's defaults apply. The failure text carries the
  // awkward name too, so message quoting is exercised along with path quoting.
  detail::ScriptValues folder_values(pid_t panel) const {
    return {{"log", log().string()},
            {"panel_pid", std::to_string(panel)},
            {"install", install_.string()},
            {"staging", staging_.string()},
            {"launch_exe", (install_ / paths::EXE_NAME).string()},
            {"desktop_exe", (desktop_ / paths::EXE_NAME).string()},
            {"former_exe", (install_ / paths::FORMER_EXE_NAME).string()},
            {"script", script().string()},
            {"copy_failed_text", "copy failed: " + std::string(kAwkwardName)},
            {"exe_missing_text", "exe missing"}};
  }

  // Every file under `folder` with its content, for before-and-after comparisons.
  static std::map<std::string, std::string> tree(const fs::path& folder) {
    // Keys are paths relative to the folder, so two snapshots compare equal whatever order the
    // folder was walked in. Links to files are followed and appear with their target's content,
    // while empty folders and file modes are not recorded.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
      }
    }
    return files;
  }

  // Everything lives under top_. install_ is "app" inside data_, so "app.new", "app.old" and
  // "app.stray-..." are its siblings there, which is where the tests look for leftovers of the
  // swap.
  fs::path top_, data_, install_, staging_, desktop_, bin_;
};

}  // namespace

TEST_F(ShScripts, FolderInstallWaitsCopiesKeepsOwnFilesStartsAndDeletesItself) {
  // The old tree has one file that the new tree replaces and one that it lacks, which separates a
  // merge from a plain replacement: index.html must change and user-only.txt must survive.
  write_exe(install_ / paths::EXE_NAME, "old panel");
  write_file(install_ / "_internal" / "ui" / "index.html", "old page");
  write_file(install_ / "_internal" / "user-only.txt", "kept");
  const fs::path ended = top_ / "panel ended";
  write_exe(staging_ / paths::EXE_NAME, fake_panel("new panel", ended));
  write_file(staging_ / "_internal" / "ui" / "index.html", "new page");
  write_file(desktop_ / paths::EXE_NAME, "single-file build");
  write_file(desktop_ / (std::string(paths::EXE_NAME) + ".bak"), "its backup");
  // The panel is collected only after the run, so it spends the rest of the wait as a zombie. A
  // signal probe still succeeds on a zombie, so the script has to tell it from a running panel;
  // otherwise it would go on to the force kill that is ruled out below.
  const pid_t panel = panel_ending_soon(ended);

  EXPECT_EQ(run(detail::folder_install_sh(folder_values(panel))), 0) << read_file(log());
  waitpid(panel, nullptr, 0);

  ASSERT_TRUE(eventually_exists(install_ / "started.txt")) << read_file(log());
  EXPECT_EQ(read_file(install_ / "started.txt"), install_.string() + "|after")
      << "started in the install folder once the panel had ended";
  EXPECT_NE(read_file(install_ / paths::EXE_NAME).find("new panel"), std::string::npos);
  EXPECT_EQ(read_file(install_ / "_internal" / "ui" / "index.html"), "new page");
  EXPECT_EQ(read_file(install_ / "_internal" / "user-only.txt"), "kept");
  // exists() follows links and reports false for a dangling one, so is_symlink() is needed as well
  // to show that nothing at all has that name.
  EXPECT_FALSE(fs::exists(install_ / paths::FORMER_EXE_NAME) ||
               fs::is_symlink(install_ / paths::FORMER_EXE_NAME))
      << "no link where no earlier build stood";
  EXPECT_FALSE(fs::exists(desktop_ / paths::EXE_NAME));
  EXPECT_FALSE(fs::exists(desktop_ / (std::string(paths::EXE_NAME) + ".bak")));
  EXPECT_FALSE(fs::exists(script()));
  // These two names are used during the swap, and neither may remain after a successful run.
  EXPECT_FALSE(fs::exists(data_ / "app.new"));
  EXPECT_FALSE(fs::exists(data_ / "app.old"));
  // A command run by mistake would create its file in the shell's working folder, so both the top
  // folder and the test's own folder are checked.
  EXPECT_FALSE(fs::exists(top_ / "pwned")) << "a backquoted name ran as a command";
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_EQ(shown(), "");

  const std::string text = read_file(log());
  // The bracket closes the timestamp and the line break ends the entry, so only a whole message
  // matches. A missing entry gives npos, the largest position, and so fails wherever it stands on
  // the left of a comparison.
  const auto at = [&](const std::string& line) { return text.find("] " + line + "\n"); };
  EXPECT_LT(at("Update start"), at("Process exited")) << text;
  EXPECT_LT(at("Process exited"), at("copy exit 0")) << text;
  EXPECT_LT(at("copy exit 0"), at("Starting " + (install_ / paths::EXE_NAME).string())) << text;
  EXPECT_EQ(text.find("Force kill"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[20", 0), 0u) << "each line starts with its date and time: " << text;
}

// An installation by an earlier build, whose executable had the former name: that name becomes a
// link to the new executable, so entries and launchers still naming it start the new panel.
TEST_F(ShScripts, FolderInstallOverAnEarlierBuildLinksItsExecutableNameToTheNewOne) {
  // With one name for both, the link would have to point to itself, so there is nothing to test.
  if (std::string(paths::FORMER_EXE_NAME) == paths::EXE_NAME) GTEST_SKIP() << "one name here";
  // Only the former name exists before the run, so the install folder counts as an earlier
  // build's.
  write_exe(install_ / paths::FORMER_EXE_NAME, "#!/bin/sh\necho earlier panel\n");
  write_file(install_ / "_internal" / "ui" / "index.html", "old page");
  const fs::path ended = top_ / "panel ended";
  write_exe(staging_ / paths::EXE_NAME, fake_panel("new panel", ended));
  const pid_t panel = panel_ending_soon(ended);

  EXPECT_EQ(run(detail::folder_install_sh(folder_values(panel))), 0) << read_file(log());
  waitpid(panel, nullptr, 0);
  ASSERT_TRUE(eventually_exists(install_ / "started.txt")) << read_file(log());

  const fs::path former = install_ / paths::FORMER_EXE_NAME;
  // This stops the test early because read_symlink on the next line throws when the path is not a
  // link.
  ASSERT_TRUE(fs::is_symlink(former)) << read_file(log());
  // A bare file name as the target keeps the link valid wherever the folder stands, including when
  // the tree is prepared under another name and then renamed.
  EXPECT_EQ(fs::read_symlink(former), fs::path(paths::EXE_NAME)) << "relative, inside the folder";
  EXPECT_NE(read_file(former).find("new panel"), std::string::npos);
  // Once the new executable is there, the folder must be recognised as a current installation and
  // no longer as a former one, even though the former name still exists as a link.
  EXPECT_TRUE(paths::is_onedir_install(install_));
  EXPECT_FALSE(paths::holds_former_onedir_install(install_));
}

TEST_F(ShScripts, FolderInstallFailuresLeaveTheOldInstallationAndTellTheUser) {
  struct Case {
    const char* name;
    bool staging_exists;
    // The second case needs this to be false. The update keeps files that the new tree lacks, so
    // an old executable would survive the merge and the check for a missing one would not fire.
    bool install_has_exe;
    const char* log_line;
    const char* shown;
  };
  const Case cases[] = {
      {"staging tree gone", false, true, "Copy failed", "copy failed: "},
      {"no executable after the copy", true, false, "Launch exe missing: ", "exe missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are rebuilt for each case, and the record and log are deleted because they are
    // appended to. Otherwise a match could come from the case before.
    fs::remove_all(install_);
    fs::remove_all(staging_);
    fs::remove(bin_ / "shown");
    fs::remove(log());
    fs::create_directories(install_ / "_internal");
    write_file(install_ / "_internal" / "page.html", "old page");
    if (c.install_has_exe) write_exe(install_ / paths::EXE_NAME, "old panel");
    if (c.staging_exists) write_file(staging_ / "_internal" / "page.html", "new page");
    write_file(desktop_ / paths::EXE_NAME, "single-file build");
    // Taken after the last change to the install folder, so any difference later comes from the
    // script.
    const auto before = tree(install_);

    EXPECT_EQ(run(detail::folder_install_sh(folder_values(ended_panel()))), 1);

    // In the second case the staging tree holds "new page", so an unchanged "old page" shows that
    // the incomplete tree did not stay in place of the installation.
    EXPECT_EQ(tree(install_), before) << "the old installation is as it was";
    EXPECT_FALSE(fs::exists(data_ / "app.new"));
    EXPECT_TRUE(fs::exists(desktop_ / paths::EXE_NAME)) << "kept while nothing replaces it";
    EXPECT_TRUE(fs::exists(script())) << "a failed run leaves its script";
    const std::string text = read_file(log());
    EXPECT_NE(text.find(c.log_line), std::string::npos) << text;
    EXPECT_EQ(text.find("Starting"), std::string::npos) << text;
    // The stub writes one argument a line, so this matches the title and the beginning of the
    // message as neighbouring arguments. The leading line break requires something before the
    // title.
    EXPECT_NE(shown().find("\nKORVAN Tavro Veltrin\n" + std::string(c.shown)), std::string::npos)
        << shown();
  }
  // The loop deletes the log at the start of each case, so this reads the last case's log. The
  // path must appear there exactly, with its quotes, "$" and "%" unchanged.
  EXPECT_NE(
      read_file(log()).find("Launch exe missing: " + (install_ / paths::EXE_NAME).string() + "\n"),
      std::string::npos);
}

// The old installation is swapped for the new tree by two renames. Whatever happens at the
// target between them, the new tree never lands inside another folder and a failure puts the
// old tree back.
TEST_F(ShScripts, FolderInstallNeverNestsTheNewTreeAndRestoresTheOldOne) {
  const fs::path previous = data_ / "app.old";
  const fs::path next = data_ / "app.new";
  struct Case {
    const char* name;
    std::string mv;  // the body of the mv on PATH
    int exit_code;
    bool installed;  // else the old tree is back
    bool stray;      // what appeared at the target was moved aside
  };
  // The real mv runs first, and a bare exit passes on its status if it fails. If the target was
  // app.old, the old tree has just left, and a folder is made in the gap before the new tree
  // arrives. The "if" is left open on purpose: each case adds its own ending and the closing "fi".
  const std::string first_rename =
      "\"$REAL\" \"$@\" || exit\nif [ \"$LAST\" = " + quoted(previous) + " ]; then mkdir " +
      quoted(install_);
  // A rename may replace an empty directory but not one with files, so the empty folder ends in an
  // installation and the filled one in a rollback. The third stub refuses only a move of app.new
  // onto the install folder, so moving the old tree back still works.
  const Case cases[] = {
      {"a folder with files appears at the target",
       first_rename + " && echo x >" + quoted(install_ / "stray.txt") + "; fi", 1, false, true},
      {"an empty folder appears at the target", first_rename + "; fi", 0, true, false},
      {"the second rename fails",
       "for a in \"$@\"; do\n  if [ \"$a\" = " + quoted(next) + " ] && [ \"$LAST\" = " +
           quoted(install_) + " ]; then\n    echo 'mv: refused by the test' >&2\n    exit 1\n" +
           "  fi\ndone\nexec \"$REAL\" \"$@\"",
       1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix covers the install folder itself as well as app.new, app.old and any app.stray-
    // folder from the case before. rfind with position 0 can match only at the start of the name.
    for (const auto& dir : fs::directory_iterator(data_)) {
      if (dir.path().filename().string().rfind("app", 0) == 0) fs::remove_all(dir.path());
    }
    fs::remove(bin_ / "shown");
    fs::remove(log());
    write_exe(install_ / paths::EXE_NAME, "old panel");
    write_file(install_ / "_internal" / "page.html", "old page");
    write_exe(staging_ / paths::EXE_NAME, "new panel");
    write_file(staging_ / "_internal" / "page.html", "new page");
    const auto before = tree(install_);
    shim("mv", c.mv);

    EXPECT_EQ(run(detail::folder_install_sh(folder_values(ended_panel()))), c.exit_code)
        << read_file(log());

    remove_shims();
    // Given an existing directory as its target, mv normally moves the source inside it, and this
    // is the path where the new tree would then land.
    EXPECT_FALSE(fs::exists(install_ / "app.new")) << "nested in what appeared";
    EXPECT_FALSE(fs::exists(next));
    EXPECT_FALSE(fs::exists(previous));
    const std::string text = read_file(log());
    if (c.installed) {
      EXPECT_EQ(read_file(install_ / "_internal" / "page.html"), "new page");
      // The staged executable is plain text rather than a runnable script here, so the check stops
      // at the log entry and does not wait for started.txt.
      EXPECT_NE(text.find("] Starting "), std::string::npos) << text;
      EXPECT_EQ(shown(), "");
    } else {
      EXPECT_EQ(tree(install_), before) << "the old tree is back";
      EXPECT_NE(text.find("] Copy failed\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("Starting"), std::string::npos) << text;
      EXPECT_NE(shown().find("copy failed: "), std::string::npos) << shown();
    }
    // The name's ending after "app.stray-" is not fixed by the test, so the data folder is
    // searched. The content check shows that the unexpected folder was moved with its file rather
    // than emptied; echo supplies the line break.
    bool stray_found = false;
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename().string().rfind("app.stray-", 0) == 0) {
        stray_found = true;
        EXPECT_EQ(read_file(entry.path() / "stray.txt"), "x\n");
      }
    }
    EXPECT_EQ(stray_found, c.stray);
  }
  // Only the last case's stub prints this text, and the log on disk after the loop is that case's.
  EXPECT_NE(read_file(log()).find("mv: refused by the test"), std::string::npos)
      << "the command's own text reaches the log";
}

// The current executable is whole at every moment: a copy killed halfway or a rename that fails
// leaves it as it was, and the user is told.
TEST_F(ShScripts, ExeReplaceUnderFaultsKeepsTheCurrentExecutableWhole) {
  const fs::path current = desktop_ / paths::EXE_NAME;
  const fs::path downloaded = data_ / "updates" / paths::EXE_NAME;
  struct Case {
    const char* name;
    const char* command;
    std::string body;
    bool killed;
  };
  // The cp stub acts only when its second argument is the download, so other copies go through. It
  // writes "half" to the copy's target and then kills its parent with SIGKILL, which cannot be
  // caught, so no cleanup or restoring step can run after it.
  const Case cases[] = {
      {"the copy is killed halfway", "cp",
       "if [ \"$2\" = " + quoted(downloaded) +
           " ]; then printf half >\"$LAST\"; kill -KILL $PPID; exit 1; fi\nexec \"$REAL\" \"$@\"",
       true},
      {"the rename fails", "mv", "echo 'mv: refused by the test' >&2; exit 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log());
    fs::remove(bin_ / "shown");
    // Both files are written again for each case, so the second does not depend on what the first
    // left.
    write_exe(current, "old panel");
    write_file(downloaded, fake_panel("new panel"));
    shim(c.command, c.body);
    const detail::ScriptValues values{{"log", log().string()},
                                      {"panel_pid", std::to_string(ended_panel())},
                                      {"backup", current.string() + ".bak"},
                                      {"current_exe", current.string()},
                                      {"current_dir", desktop_.string()},
                                      {"new_exe", downloaded.string()},
                                      {"script", script().string()},
                                      {"copy_failed_text", "copy failed"}};

    const int exit_code = run(detail::exe_replace_sh(values));

    remove_shims();
    // Only a non-zero code is required, because one case ends by a signal and the other by the
    // script's own exit.
    EXPECT_NE(exit_code, 0);
    // "half" went to the copy's target, so an unchanged file here shows that the download is
    // copied under another name first and not straight over the executable.
    EXPECT_EQ(read_file(current), "old panel");
    EXPECT_TRUE(fs::exists(downloaded)) << "kept for another try";
    // A script ended by SIGKILL can neither log the failure, notify the user nor remove its
    // temporary file, so these checks apply only to the failed rename.
    if (!c.killed) {
      const std::string text = read_file(log());
      EXPECT_NE(text.find("mv: refused by the test\n"), std::string::npos) << text;
      EXPECT_NE(text.find("] Copy failed\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("Starting"), std::string::npos) << text;
      EXPECT_NE(shown().find("\ncopy failed\n"), std::string::npos) << shown();
      // The full temporary name is not known here, so any name containing ".new-" beside the
      // executable counts as a leftover.
      for (const auto& entry : fs::directory_iterator(desktop_)) {
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
            << "temporary file left: " << entry.path();
      }
    }
  }
}

TEST_F(ShScripts, ExeReplaceKeepsABackupAndStartsTheNewExecutable) {
  const fs::path current = desktop_ / paths::EXE_NAME;
  const fs::path backup = desktop_ / (std::string(paths::EXE_NAME) + ".bak");
  const fs::path downloaded = data_ / "updates" / paths::EXE_NAME;
  write_exe(current, "old panel");
  // A backup from an earlier update is already there, so the run must replace it: afterwards it
  // holds "old panel", the executable that was current just before.
  write_file(backup, "backup of an earlier update");
  write_file(downloaded, fake_panel("new panel"));  // as downloaded: not executable
  const detail::ScriptValues values{
      {"log", log().string()},
      {"panel_pid", std::to_string(ended_panel())},
      {"backup", backup.string()},
      {"current_exe", current.string()},
      {"current_dir", desktop_.string()},
      {"new_exe", downloaded.string()},
      {"script", script().string()},
      {"copy_failed_text", "KORVAN Tavro Veltrin: не удалось заменить exe. См. update_last.log"}};

  EXPECT_EQ(run(detail::exe_replace_sh(values)), 0) << read_file(log());

  ASSERT_TRUE(eventually_exists(desktop_ / "started.txt")) << read_file(log());
  // The working folder is the executable's own, and "-" stands because fake_panel was given no
  // mark.
  EXPECT_EQ(read_file(desktop_ / "started.txt"), desktop_.string() + "|-");
  EXPECT_NE(read_file(current).find("new panel"), std::string::npos);
  EXPECT_EQ(read_file(backup), "old panel");
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_FALSE(fs::exists(script()));
  // Kept for its length too: the log is appended to, so the second run's part starts where this
  // text ends.
  const std::string text = read_file(log());
  EXPECT_LT(text.find("] Exe replace start\n"), text.find("] Starting " + current.string() + "\n"))
      << text;

  // The next update's copy fails (its download is gone): the backup comes back.
  EXPECT_EQ(run(detail::exe_replace_sh(values)), 1);
  // Bringing back the first run's backup would give "old panel", so "new panel" shows that the
  // executable current at the second run was the one kept.
  EXPECT_NE(read_file(current).find("new panel"), std::string::npos) << "the backup restored";
  EXPECT_TRUE(fs::exists(script()));
  const std::string second = read_file(log()).substr(text.size());
  EXPECT_LT(second.find("] Exe replace start\n"), second.find("] Copy failed\n")) << second;
  EXPECT_EQ(second.find("Starting"), std::string::npos) << second;
  // The record was not deleted between the runs, so this also shows that the successful one raised
  // no notification. The title appears twice, once as the value of -a and once as the heading.
  EXPECT_EQ(shown(),
            "-u\ncritical\n-a\nKORVAN Tavro Veltrin\nKORVAN Tavro Veltrin\n"
            "KORVAN Tavro Veltrin: не удалось заменить exe. См. update_last.log\n");
}

// This test covers how the script is filled in and started. Starts are recorded instead of run, so
// the checks read the written file and the recorded arguments.
TEST_F(ShScripts, ScheduledOnLinuxWithTheDataFolderPathsAndStartedThroughSh) {
  platform::testing::RecordingProcesses processes;
  platform::Override<platform::Processes> use(processes);
  update_test::TestSite site;
  update_test::run_packaged_from(test_env::root() / "desk", false);
  const fs::path data = paths::get_panel_data_dir();
  const fs::path app_root = data / "updates" / "staging-2.10" / "KORVAN Tavro Veltrin";

  schedule_apply_update(app_root / paths::EXE_NAME, app_root);

  const fs::path script = data / POSIX_APPLY_SCRIPT_NAME;
  const std::string text = read_file(script);
  EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
  // The script waits for the process that scheduled it, which in this test is the test program
  // itself.
  EXPECT_NE(text.find("\nPANEL_PID=" + std::to_string(getpid()) + "\n"), std::string::npos);
  // The expected text simply puts quotes around the path, which holds because these folders,
  // unlike the fixture's, are expected to contain no single quote.
  EXPECT_NE(text.find("\nSTAGING='" + app_root.string() + "'\n"), std::string::npos);
  EXPECT_NE(text.find("\nINSTALL='" + (data / "app").string() + "'\n"), std::string::npos);
  EXPECT_NE(text.find("Скачайте zip с " + std::string(update_test::DOWNLOAD_PAGE)),
            std::string::npos);
  EXPECT_FALSE(fs::exists(data / APPLY_SCRIPT_NAME)) << "no batch file on Linux";
  // The panel's own wait: 45 tries a second apart, two seconds to settle.
  EXPECT_NE(text.find("\n    if [ \"$TRIES\" -ge 45 ]; then\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n      sleep 2\n      return 0\n    fi\n    sleep 1\n  done\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nlog \"Update start\"\nsleep 2\nwait_for_panel\n"), std::string::npos);
  // Placeholders are written between "@" signs, so one that was not filled in would still be
  // readable in the text.
  EXPECT_EQ(text.find("@wait_tries@"), std::string::npos) << "every number filled in";

  // The second call overwrites the same script file, so the file is read again here while `text`
  // still holds the first script.
  schedule_exe_replace(data / "updates" / paths::EXE_NAME, test_env::root() / "desk" / "x");
  EXPECT_NE(read_file(script).find("\nCURRENT_EXE='" + (test_env::root() / "desk" / "x").string() +
                                   "'\n"),
            std::string::npos);

  const auto starts = processes.starts();
  ASSERT_EQ(starts.size(), 2u);
  for (const auto& start : starts) {
    // Both calls share one script path, so the two starts look alike. The file is handed to
    // /bin/sh as an argument and so needs no execute bit.
    EXPECT_EQ(start.argv, (std::vector<std::string>{"/bin/sh", script.string()}));
    // The script has to outlive the panel it waits for, so it is started detached and without the
    // panel's open descriptors.
    EXPECT_TRUE(start.detached);
    EXPECT_TRUE(start.options.close_fds);
  }
}

// The wait is bounded as the batch file's: a panel still running at the last try is ended by
// force and the installation goes on. Two tries here; the panel's scripts make 45 a second apart.
TEST_F(ShScripts, APanelThatNeverEndsIsKilledAtTheLastTry) {
  const fs::path current = desktop_ / paths::EXE_NAME;
  write_exe(current, "old panel");
  write_file(data_ / "new", fake_panel("new panel"));
  // The sleep is far longer than the test, so within its time the process ends only if the script
  // kills it.
  const pid_t panel = fork();
  if (panel == 0) {
    execl("/bin/sleep", "sleep", "600", nullptr);
    _exit(127);
  }
  const detail::ScriptValues values{{"log", log().string()},
                                    {"panel_pid", std::to_string(panel)},
                                    {"backup", current.string() + ".bak"},
                                    {"current_exe", current.string()},
                                    {"current_dir", desktop_.string()},
                                    {"new_exe", (data_ / "new").string()},
                                    {"script", script().string()},
                                    {"copy_failed_text", "copy failed"},
                                    {"wait_tries", "2"},
                                    {"try_pause", "1"},
                                    {"settle_pause", "0"}};

  EXPECT_EQ(run(detail::exe_replace_sh(values)), 0) << read_file(log());

  int status = 0;
  // The child is collected only now, so its number stays taken during the run and the kill cannot
  // reach an unrelated process. The status also tells how it ended.
  ASSERT_EQ(waitpid(panel, &status, 0), panel);
  // WTERMSIG has a meaning only when WIFSIGNALED is true, hence the order of the two.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string text = read_file(log());
  EXPECT_LT(text.find("] Force kill\n"), text.find("] Starting " + current.string())) << text;
  EXPECT_TRUE(eventually_exists(desktop_ / "started.txt"));
}
