#include "update/apply_scripts.h"

#include <gtest/gtest.h>

#include "shell/paths.h"
#include "support/path_text.h"
#include "support/test_env.h"
#include "update/update_test_support.h"

using namespace app_updater;
namespace fs = std::filesystem;

namespace {

// The scripts as they must stand in the file, with {name} for each path.
constexpr const char* kFolderInstall = R"bat(@echo off
chcp 65001 >nul
setlocal EnableExtensions
set "LOG={log}"
echo [%date% %time%] Update start>>"%LOG%"
ping 127.0.0.1 -n 3 >nul
set /a TRIES=0
:wait_proc
set /a TRIES+=1
tasklist /FI "IMAGENAME eq KORVAN Tavro Veltrin.exe" 2>nul | find /I "KORVAN Tavro Veltrin.exe" >nul
if not errorlevel 1 (
  if %TRIES% GEQ 45 (
    echo [%date% %time%] Force kill>>"%LOG%"
    taskkill /F /IM "KORVAN Tavro Veltrin.exe" >nul 2>&1
    ping 127.0.0.1 -n 3 >nul
    goto after_wait
  )
  ping 127.0.0.1 -n 2 >nul
  goto wait_proc
)
:after_wait
echo [%date% %time%] Process exited>>"%LOG%"
if not exist "{install}" mkdir "{install}"
robocopy "{staging}" "{install}" /E /R:5 /W:2 /NFL /NDL /NJH /NJS /NC /NS /NP
set RC=%ERRORLEVEL%
echo [%date% %time%] robocopy exit %RC%>>"%LOG%"
if %RC% GEQ 8 (
  echo Robocopy failed>>"%LOG%"
  msg * "KORVAN Tavro Veltrin: не удалось установить обновление. См. update_last.log в папке KORVAN-Tavro-Veltrin (AppData). Скачайте zip с {download_page}"
  exit /b 1
)
if exist "{desktop_exe}" del /F /Q "{desktop_exe}"
if exist "{desktop_exe}.bak" del /F /Q "{desktop_exe}.bak"
if not exist "{launch_exe}" (
  echo Launch exe missing: {launch_exe}>>"%LOG%"
  msg * "KORVAN Tavro Veltrin: после обновления не найден exe. Скачайте установку с {download_page}"
  exit /b 1
)
echo [%date% %time%] Starting {launch_exe}>>"%LOG%"
start "" /D "{install}" "{launch_exe}"
powershell -NoProfile -Command "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('{shortcut_q}'); $s.TargetPath='{launch_exe_q}'; $s.WorkingDirectory='{install_q}'; $s.IconLocation='{icon_q}'; $s.Save()"
del /F /Q "{script}"
endlocal)bat";

constexpr const char* kExeReplace = R"bat(@echo off
chcp 65001 >nul
setlocal EnableExtensions
set "LOG={log}"
echo [%date% %time%] Exe replace start>>"%LOG%"
set /a TRIES=0
:wait_proc
set /a TRIES+=1
tasklist /FI "IMAGENAME eq KORVAN Tavro Veltrin.exe" 2>nul | find /I "KORVAN Tavro Veltrin.exe" >nul
if not errorlevel 1 (
  if %TRIES% GEQ 45 (
    echo [%date% %time%] Force kill>>"%LOG%"
    taskkill /F /IM "KORVAN Tavro Veltrin.exe" >nul 2>&1
    ping 127.0.0.1 -n 3 >nul
    goto after_wait
  )
  ping 127.0.0.1 -n 2 >nul
  goto wait_proc
)
:after_wait
if exist "{backup}" del /F /Q "{backup}"
if exist "{current_exe}" move /Y "{current_exe}" "{backup}"
copy /Y "{new_exe}" "{current_exe}"
if errorlevel 1 (
  echo Copy failed>>"%LOG%"
  if exist "{backup}" move /Y "{backup}" "{current_exe}"
  msg * "KORVAN Tavro Veltrin: не удалось заменить exe. См. update_last.log"
  exit /b 1
)
del /F /Q "{new_exe}"
echo [%date% %time%] Starting {current_exe}>>"%LOG%"
start "" /D "{current_dir}" "{current_exe}"
del /F /Q "{script}"
endlocal)bat";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string expected(const char* script, const std::map<std::string, std::string>& values) {
  std::string text = replace_all(script, "\n", "\r\n");
  for (const auto& [name, value] : values) text = replace_all(text, "{" + name + "}", value);
  return text;
}

// User folders whose names hold blanks and a single quote.
struct QuotedUserFolders {
  fs::path appdata = test_env::root() / "Roaming O'Hara";
  fs::path profile = test_env::root() / "Mary O'Brien";
  QuotedUserFolders() {
    test_env::set_env("APPDATA", path_text(appdata).c_str());
    test_env::set_env("USERPROFILE", path_text(profile).c_str());
  }
  ~QuotedUserFolders() {
    test_env::set_env("APPDATA", path_text(test_env::appdata()).c_str());
    test_env::set_env("USERPROFILE", path_text(test_env::root() / "profile").c_str());
  }
};

}  // namespace

TEST(ApplyScripts, FolderInstallScriptByteForByte) {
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
  const std::string launch = path_text(data / "app" / "KORVAN Tavro Veltrin.exe");
  const std::string shortcut = path_text(folders.profile / "Desktop" / "KORVAN Tavro Veltrin.lnk");
  const auto q = [](const std::string& s) { return replace_all(s, "'", "''"); };
  EXPECT_EQ(update_test::read_file(script),
            expected(kFolderInstall,
                     {{"log", path_text(data / "update_last.log")},
                      {"install", install},
                      {"staging", path_text(staging)},
                      {"desktop_exe", path_text(folders.profile / "Desktop" / paths::EXE_NAME)},
                      {"launch_exe", launch},
                      {"shortcut_q", q(shortcut)},
                      {"launch_exe_q", q(launch)},
                      {"install_q", q(install)},
                      {"icon_q", q(launch)},  // no icon installed yet: the executable's own
                      {"script", path_text(script)},
                      {"download_page", update_test::DOWNLOAD_PAGE}}));
  EXPECT_NE(update_test::read_file(script).find("O''Brien"), std::string::npos);

  const auto starts = windows.processes.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{"cmd", "/c", path_text(script)}));
  EXPECT_EQ(starts[0].options.creation_flags, 0u);
  EXPECT_TRUE(starts[0].options.close_fds);
  EXPECT_TRUE(starts[0].detached);
}

TEST(ApplyScripts, ExeReplaceScriptByteForByte) {
  update_test::SimulatedWindows windows;
  QuotedUserFolders folders;
  const fs::path current = update_test::run_packaged_from(folders.profile / "Desktop", false);
  const fs::path data = folders.appdata / "KORVAN-Tavro-Veltrin";
  const fs::path downloaded = data / "updates" / paths::EXE_NAME;

  schedule_exe_replace(downloaded, current);

  const fs::path script = data / "_apply_panel_update.bat";
  EXPECT_EQ(update_test::read_file(script),
            expected(kExeReplace, {{"log", path_text(data / "update_last.log")},
                                   {"backup", path_text(current) + ".bak"},
                                   {"current_exe", path_text(current)},
                                   {"current_dir", path_text(current.parent_path())},
                                   {"new_exe", path_text(downloaded)},
                                   {"script", path_text(script)}}));
  ASSERT_EQ(windows.processes.starts().size(), 1u);
  EXPECT_EQ(windows.processes.starts()[0].argv[2], path_text(script));
}

TEST(ApplyScripts, PathCharactersTheInterpreterWouldReadAreEscaped) {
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
  EXPECT_NE(text.find("Starting C:/Users/A^&B ^(x^) 100%%/KORVAN Tavro Veltrin.exe>>\"%LOG%\""),
            std::string::npos);
  EXPECT_NE(text.find("set \"LOG=L\""), std::string::npos);
}
