/*
 * Checks the text of the Windows batch scripts without running them, by writing them under a
 * simulated Windows or building them directly from values. The text is split into lines, and a
 * cursor moves forward through them, so each expected line must come after the one before it while
 * other lines may stand between. Two tests use the scheduling calls with user folders whose names
 * hold several kinds of quotes, and also check the recorded start of cmd. The other two cover the
 * limits on the waiting numbers and the escaping of paths.
 */
#include "update/apply_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/paths.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "update/update_test_support.h"

using namespace app_updater;
namespace fs = std::filesystem;

namespace {

// The search goes on after the inserted text, so a replacement that contains the searched text
// does not loop: "a'b" with ' doubled becomes "a''b" and the search resumes at "b". `from` must
// not be empty.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The script's lines: CR LF between them, none after the last, and never a lone LF.
std::vector<std::string> lines_of(const std::string& text) {
  // With every CR LF pair taken out, any line feed still left had no carriage return before it.
  EXPECT_EQ(replace_all(text, "\r\n", "").find('\n'), std::string::npos) << "a lone LF";
  // The text must have at least two characters, or substr throws.
  EXPECT_NE(text.substr(text.size() - 2), "\r\n") << "a line break after the last line";
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // The last line has no break after it, so the loop does not reach it and it is added here. "a",
  // CR LF, "b" gives two lines.
  lines.push_back(text.substr(start));
  return lines;
}

// Where `line` stands among the lines (each expected once, and in the order of the calls).
class LineOrder {
 public:
  explicit LineOrder(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  void next(const std::string& line) {
    // Whole lines are compared, including leading blanks, so the indentation in an expected line
    // matters. Starting at after_ is what enforces the order.
    const auto found =
        std::find(lines_.begin() + static_cast<std::ptrdiff_t>(after_), lines_.end(), line);
    // A failed assertion leaves only this method. The caller goes on, and since after_ has not
    // moved, later lines are still searched for from the last one found.
    ASSERT_NE(found, lines_.end()) << "missing, or before the line expected ahead of it: " << line;
    after_ = static_cast<std::size_t>(found - lines_.begin()) + 1;
  }

 private:
  std::vector<std::string> lines_;
  // Index just past the last line found; it never moves back.
  std::size_t after_ = 0;
};

// The wait for the panel: its tries, the force kill at the last one, and the pauses.
void expect_the_panels_wait(LineOrder& order) {
  order.next("set /a TRIES=0");
  order.next(":wait_proc");
  order.next(
      "tasklist /FI \"IMAGENAME eq KORVAN Tavro Veltrin.exe\" 2>nul | find /I \"KORVAN Tavro "
      "Veltrin.exe\" >nul");
  order.next("  if %TRIES% GEQ 45 (");
  order.next("    taskkill /F /IM \"KORVAN Tavro Veltrin.exe\" >nul 2>&1");
  // Pings go out about a second apart, so n of them pause for about n - 1 seconds: 3 give the two
  // seconds after a force kill, and 2 the one second between tries.
  order.next("    ping 127.0.0.1 -n 3 >nul");
  order.next("  ping 127.0.0.1 -n 2 >nul");
  order.next("  goto wait_proc");
  order.next(":after_wait");
}

// User folders whose names hold blanks and a single quote.
struct QuotedUserFolders {
  fs::path appdata = test_env::root() / "Roaming O'Hara";
  // An ASCII quote and the typographic ones that PowerShell reads as quotes too (‘ ’ ‚ ‛).
  fs::path profile = test_env::root() / text_path("Mary O'Brien D\u2019Arcy \u2018\u201A\u201B");
  // The folders must be in the environment before a script is scheduled, since its paths are
  // derived from them. An object of this type therefore has to stand ahead of the scheduling call
  // and live through the test.
  QuotedUserFolders() {
    test_env::set_env("APPDATA", path_text(appdata).c_str());
    test_env::set_env("USERPROFILE", path_text(profile).c_str());
  }
  ~QuotedUserFolders() {
    // The test environment's standard folders are put back, not whatever values were set before
    // the constructor ran.
    test_env::set_env("APPDATA", path_text(test_env::appdata()).c_str());
    test_env::set_env("USERPROFILE", path_text(test_env::root() / "profile").c_str());
  }
};

}  // namespace

// What the scripts hold and in which order; cmd runs them for real in the Windows suite
// (tests/windows/process_win32_test.cpp).
TEST(ApplyScripts, FolderInstallScriptFromTheDataFolder) {
  update_test::SimulatedWindows windows;
  QuotedUserFolders folders;
  update_test::TestSite site;
  update_test::run_packaged_from(folders.profile / "Desktop", false);
  const fs::path data = folders.appdata / "KORVAN-Tavro-Veltrin";
  const fs::path staging = data / "updates" / "staging-2.10" / "KORVAN";
  fs::create_directories(staging);

  schedule_apply_update(staging / paths::EXE_NAME, staging);

  const fs::path script = data / "_apply_panel_update.bat";
  const std::string install = path_text(data / "app");
  const std::string launch = path_text(data / "app" / paths::EXE_NAME);
  const std::string desktop_exe = path_text(folders.profile / "Desktop" / paths::EXE_NAME);
  const std::string shortcut = path_text(folders.profile / "Desktop" / "KORVAN Tavro Veltrin.lnk");
  // PowerShell writes a quote inside a single-quoted string by doubling it. The typographic quotes
  // take several bytes in UTF-8, so they are handled as strings; each pass touches one kind, so
  // nothing is doubled twice.
  const auto q = [](std::string s) {
    for (const char* quote : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
      s = replace_all(s, quote, std::string(quote) + quote);
    }
    return s;
  };
  const std::string page = update_test::DOWNLOAD_PAGE;
  const auto lines = lines_of(update_test::read_file(script));
  LineOrder order(lines);
  order.next("@echo off");
  order.next("chcp 65001 >nul");  // second: every later line is read as UTF-8
  // The cursor allows lines in between, so the exact position is checked separately.
  EXPECT_EQ(lines.at(1), "chcp 65001 >nul");
  order.next("set \"LOG=" + path_text(data / "update_last.log") + "\"");
  order.next("echo [%date% %time%] Update start>>\"%LOG%\"");
  order.next("ping 127.0.0.1 -n 3 >nul");
  expect_the_panels_wait(order);
  order.next("echo [%date% %time%] Process exited>>\"%LOG%\"");
  order.next("robocopy \"" + path_text(staging) + "\" \"" + install +
             "\" /E /R:5 /W:2 /NFL /NDL /NJH /NJS /NC /NS /NP");
  // robocopy reports success with codes below 8 as well as 0, for example 1 when files were
  // copied, so only 8 and above count as failure.
  order.next("if %RC% GEQ 8 (");
  order.next(
      "  msg * \"KORVAN Tavro Veltrin: не удалось установить обновление. См. update_last.log в "
      "папке KORVAN-Tavro-Veltrin (AppData). Скачайте zip с " +
      page + "\"");
  order.next("if exist \"" + desktop_exe + "\" del /F /Q \"" + desktop_exe + "\"");
  order.next("if exist \"" + desktop_exe + ".bak\" del /F /Q \"" + desktop_exe + ".bak\"");
  order.next("if not exist \"" + launch + "\" (");
  order.next(
      "  msg * \"KORVAN Tavro Veltrin: после обновления не найден exe. Скачайте установку с " +
      page + "\"");
  // start takes its first quoted argument as a window title, so the empty one keeps the program's
  // path from being read as that.
  order.next("start \"\" /D \"" + install + "\" \"" + launch + "\"");
  // Single quotes doubled inside PowerShell's strings; no icon installed yet: the executable's.
  order.next(
      "powershell -NoProfile -Command \"$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" +
      q(shortcut) + "'); $s.TargetPath='" + q(launch) + "'; $s.WorkingDirectory='" + q(install) +
      "'; $s.IconLocation='" + q(launch) + "'; $s.Save()\"");
  order.next("del /F /Q \"" + path_text(script) + "\"");
  EXPECT_EQ(lines.back(), "endlocal");
  // Checks the helper itself: were it to leave quotes alone, the expected PowerShell line would be
  // wrong in the same way as an unescaped script.
  EXPECT_NE(q(shortcut).find("O''Brien D\u2019\u2019Arcy"), std::string::npos);

  const auto starts = windows.processes.starts();
  ASSERT_EQ(starts.size(), 1u);
  // The script is passed to cmd as one argument of its own, although its path holds blanks and a
  // quote.
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{"cmd", "/c", path_text(script)}));
  EXPECT_EQ(starts[0].options.creation_flags, 0u);
  EXPECT_TRUE(starts[0].options.close_fds);
  EXPECT_TRUE(starts[0].detached);
}

TEST(ApplyScripts, ExeReplaceScriptFromTheDataFolder) {
  update_test::SimulatedWindows windows;
  QuotedUserFolders folders;
  const fs::path current = update_test::run_packaged_from(folders.profile / "Desktop", false);
  const fs::path data = folders.appdata / "KORVAN-Tavro-Veltrin";
  const fs::path downloaded = data / "updates" / paths::EXE_NAME;

  schedule_exe_replace(downloaded, current);

  const fs::path script = data / "_apply_panel_update.bat";
  const std::string exe = path_text(current);
  const std::string backup = exe + ".bak";
  const auto lines = lines_of(update_test::read_file(script));
  LineOrder order(lines);
  order.next("@echo off");
  order.next("chcp 65001 >nul");
  EXPECT_EQ(lines.at(1), "chcp 65001 >nul");
  order.next("set \"LOG=" + path_text(data / "update_last.log") + "\"");
  order.next("echo [%date% %time%] Exe replace start>>\"%LOG%\"");
  expect_the_panels_wait(order);
  // The old backup goes first, then the current executable becomes the backup, and only then is
  // the download copied in. The indented move further down belongs to the failure branch and puts
  // the backup back.
  order.next("if exist \"" + backup + "\" del /F /Q \"" + backup + "\"");
  order.next("if exist \"" + exe + "\" move /Y \"" + exe + "\" \"" + backup + "\"");
  order.next("copy /Y \"" + path_text(downloaded) + "\" \"" + exe + "\"");
  order.next("  if exist \"" + backup + "\" move /Y \"" + backup + "\" \"" + exe + "\"");
  order.next("  msg * \"KORVAN Tavro Veltrin: не удалось заменить exe. См. update_last.log\"");
  order.next("del /F /Q \"" + path_text(downloaded) + "\"");
  order.next("start \"\" /D \"" + path_text(current.parent_path()) + "\" \"" + exe + "\"");
  order.next("del /F /Q \"" + path_text(script) + "\"");
  EXPECT_EQ(lines.back(), "endlocal");
  ASSERT_EQ(windows.processes.starts().size(), 1u);
  // The arguments are "cmd", "/c" and the script, so index 2 is its path.
  EXPECT_EQ(windows.processes.starts()[0].argv[2], path_text(script));
}

TEST(ApplyScripts, TheWaitsNumbersCanBeGivenAndMustBeWholeNumbers) {
  detail::ScriptValues values{{"log", "L"},         {"backup", "B"},    {"current_exe", "C"},
                              {"current_dir", "D"}, {"new_exe", "N"},   {"script", "S"},
                              {"wait_tries", "2"},  {"try_pause", "0"}, {"settle_pause", "5"}};
  LineOrder order(lines_of(detail::exe_replace_script(values)));
  // The three numbers differ so that a mix-up would show: 2 tries stay 2, while the pauses become
  // ping counts one higher, 5 giving 6 and 0 giving 1.
  order.next("  if %TRIES% GEQ 2 (");
  order.next("    ping 127.0.0.1 -n 6 >nul");
  order.next("  ping 127.0.0.1 -n 1 >nul");
  // An empty text, a sign, a command separator and a five-digit number are all refused, so none of
  // them reaches the batch text. Only wait_tries changes, so the exception comes from that value.
  for (const char* wrong : {"", "-1", "2 & calc", "99999"}) {
    values["wait_tries"] = wrong;
    EXPECT_THROW(detail::exe_replace_script(values), std::logic_error) << wrong;
  }
}

TEST(ApplyScripts, PathCharactersTheInterpreterWouldReadAreEscaped) {
  // One path holds a blank, "&", both parentheses and "%", and the script uses it both inside
  // quotes and in an unquoted echo, which need different escaping.
  const std::string exe = "C:/Users/A&B (x) 100%/KORVAN Tavro Veltrin.exe";
  const std::string text = detail::exe_replace_script({{"log", "L"},
                                                       {"backup", exe + ".bak"},
                                                       {"current_exe", exe},
                                                       {"current_dir", "D"},
                                                       {"new_exe", "N"},
                                                       {"script", "S"}});
  // Inside quotes only "%" needs doubling; outside them "&", "(" and ")" take a caret too.
  EXPECT_NE(text.find("move /Y \"C:/Users/A&B (x) 100%%/KORVAN Tavro Veltrin.exe\""),
            std::string::npos);
  // echo would print quotes literally, so the path stands bare here and the carets keep "&" from
  // starting a second command and ")" from closing a block.
  EXPECT_NE(text.find("Starting C:/Users/A^&B ^(x^) 100%%/KORVAN Tavro Veltrin.exe>>\"%LOG%\""),
            std::string::npos);
  // A value without special characters goes in unchanged.
  EXPECT_NE(text.find("set \"LOG=L\""), std::string::npos);
}
