/*
 * Finishes an update from a script that outlives the panel, since the panel's own files are being
 * replaced. Each schedule function gathers paths and hands platform::script_runner() two
 * callbacks, one giving a batch text and one an sh text, each told where its script file lies. A
 * batch text starts as template lines with {name} marks; with_wait_values adds the waiting numbers
 * and fill puts the values in, escaped according to the mark. After scheduling, the panel should
 * exit by itself: the batch script waits a bounded number of tries and then kills it.
 */
#include "update/apply_scripts.h"

#include <stdexcept>
#include <vector>

#include "platform/script_runner.h"
#include "shell/paths.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/process_ids.h"
#include "support/text.h"
#include "update/apply_scripts_sh.h"
#include "update/package_unpack.h"
#include "update/update_site.h"

namespace app_updater {

namespace fs = std::filesystem;

namespace {

// The scripts are written in UTF-8 (paths with the user's name, Russian messages); cmd reads a
// batch file line by line in the console's code page, so the console is switched to UTF-8 first.
constexpr const char* kReadTheRestAsUtf8 = "chcp 65001 >nul";

// Both scripts wait until no panel process is left, killing it at the last try. A pause of n
// seconds is a ping of n + 1 echoes, about a second apart.
const std::vector<std::string>& wait_for_panel_exit_lines() {
  // The counter goes up before the if block because cmd puts in %TRIES% when it reads the whole
  // block. With wait_tries 3, the first two checks that find the process pause and look again; the
  // third kills it, pauses to settle and leaves the loop. LOG must already be set by the lines
  // placed before these.
  static const auto* lines = new std::vector<std::string>{
      "set /a TRIES=0",
      ":wait_proc",
      "set /a TRIES+=1",
      "tasklist /FI \"IMAGENAME eq KORVAN Tavro Veltrin.exe\" 2>nul | find /I \"KORVAN Tavro "
      "Veltrin.exe\" >nul",
      "if not errorlevel 1 (",
      "  if %TRIES% GEQ {wait_tries} (",
      "    echo [%date% %time%] Force kill>>\"%LOG%\"",
      "    taskkill /F /IM \"KORVAN Tavro Veltrin.exe\" >nul 2>&1",
      "    ping 127.0.0.1 -n {settle_pings} >nul",
      "    goto after_wait",
      "  )",
      "  ping 127.0.0.1 -n {try_pings} >nul",
      "  goto wait_proc",
      ")",
      ":after_wait",
  };
  return *lines;
}

// Takes the first part by value and grows it, so the shared middle part stays unchanged. The
// caller owns the new vector; both callers keep it in a static pointer and never delete it, so the
// lines stay valid until the process ends.
const std::vector<std::string>* joined(std::vector<std::string> first,
                                       const std::vector<std::string>& middle,
                                       const std::vector<std::string>& last) {
  first.insert(first.end(), middle.begin(), middle.end());
  first.insert(first.end(), last.begin(), last.end());
  return new std::vector<std::string>(std::move(first));
}

// {name} stands for a path inside double quotes or a PowerShell string; {name!} for a path
// outside quotes, in an echo line.
const std::vector<std::string>& folder_install_lines() {
  // Robocopy reports success with exit codes below 8 (1 means files were copied), so only 8 and
  // above count as failure; RC keeps the code because later commands may change ERRORLEVEL. /E
  // overwrites and adds but removes nothing extra from the install folder, and /R:5 /W:2 retries a
  // locked file five times, two seconds apart. The desktop exe and its backup are deleted only
  // after a successful copy. Both failure branches exit before the final del, which leaves the
  // script file in place.
  static const auto* lines = joined(
      {
          "@echo off",
          kReadTheRestAsUtf8,
          "setlocal EnableExtensions",
          "set \"LOG={log}\"",
          "echo [%date% %time%] Update start>>\"%LOG%\"",
          "ping 127.0.0.1 -n {settle_pings} >nul",
      },
      wait_for_panel_exit_lines(),
      {
          "echo [%date% %time%] Process exited>>\"%LOG%\"",
          "if not exist \"{install}\" mkdir \"{install}\"",
          "robocopy \"{staging}\" \"{install}\" /E /R:5 /W:2 /NFL /NDL /NJH /NJS /NC /NS /NP",
          "set RC=%ERRORLEVEL%",
          "echo [%date% %time%] robocopy exit %RC%>>\"%LOG%\"",
          "if %RC% GEQ 8 (",
          "  echo Robocopy failed>>\"%LOG%\"",
          "  msg * \"KORVAN Tavro Veltrin: не удалось установить обновление. См. update_last.log в "
          "папке KORVAN-Tavro-Veltrin (AppData). Скачайте zip с {download_page}\"",
          "  exit /b 1",
          ")",
          "if exist \"{desktop_exe}\" del /F /Q \"{desktop_exe}\"",
          "if exist \"{desktop_exe}.bak\" del /F /Q \"{desktop_exe}.bak\"",
          "if not exist \"{launch_exe}\" (",
          "  echo Launch exe missing: {launch_exe!}>>\"%LOG%\"",
          "  msg * \"KORVAN Tavro Veltrin: после обновления не найден exe. Скачайте установку с "
          "{download_page}\"",
          "  exit /b 1",
          ")",
          "echo [%date% %time%] Starting {launch_exe!}>>\"%LOG%\"",
          "start \"\" /D \"{install}\" \"{launch_exe}\"",
          "powershell -NoProfile -Command \"$s=(New-Object -ComObject "
          "WScript.Shell).CreateShortcut('{shortcut_q}'); $s.TargetPath='{launch_exe_q}'; "
          "$s.WorkingDirectory='{install_q}'; $s.IconLocation='{icon_q}'; $s.Save()\"",
          "del /F /Q \"{script}\"",
          "endlocal",
      });
  return *lines;
}

// The current exe is moved aside rather than overwritten, so a failed copy can be undone by moving
// the backup back. A backup from an earlier run is deleted first. The errorlevel test must
// directly follow the copy, whose result it reads. On success the backup stays and the copied
// source is deleted; on failure the source stays and the panel is not started again.
const std::vector<std::string>& exe_replace_lines() {
  static const auto* lines = joined(
      {
          "@echo off",
          kReadTheRestAsUtf8,
          "setlocal EnableExtensions",
          "set \"LOG={log}\"",
          "echo [%date% %time%] Exe replace start>>\"%LOG%\"",
      },
      wait_for_panel_exit_lines(),
      {
          "if exist \"{backup}\" del /F /Q \"{backup}\"",
          "if exist \"{current_exe}\" move /Y \"{current_exe}\" \"{backup}\"",
          "copy /Y \"{new_exe}\" \"{current_exe}\"",
          "if errorlevel 1 (",
          "  echo Copy failed>>\"%LOG%\"",
          "  if exist \"{backup}\" move /Y \"{backup}\" \"{current_exe}\"",
          "  msg * \"KORVAN Tavro Veltrin: не удалось заменить exe. См. update_last.log\"",
          "  exit /b 1",
          ")",
          "del /F /Q \"{new_exe}\"",
          "echo [%date% %time%] Starting {current_exe!}>>\"%LOG%\"",
          "start \"\" /D \"{current_dir}\" \"{current_exe}\"",
          "del /F /Q \"{script}\"",
          "endlocal",
      });
  return *lines;
}

// A "%" in a batch file starts a variable; "%%" stands for the character itself.
std::string batch_literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

// Outside quotes the command interpreter also reads these characters as syntax.
std::string batch_unquoted(const std::string& text) {
  std::string out;
  // Percent signs are doubled first, as a caret does not escape them in a batch file: "A & B
  // (50%)" becomes "A ^& B ^(50%%^)".
  for (char c : batch_literal(text)) {
    if (c == '^' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')') {
      // Parentheses matter because an echo may stand inside an if block, where a bare ")" in a
      // path would close the block early.
      out.push_back('^');
    }
    out.push_back(c);
  }
  return out;
}

// The wait's numbers as the batch files use them: tries, and pauses as ping counts.
detail::ScriptValues with_wait_values(detail::ScriptValues values) {
  // Callers may override the three numbers under these names; the map is a copy, so their own
  // stays unchanged. A settle_pause of 2 becomes settle_pings 3, because the first echo goes out
  // at once and only the following ones add a second.
  const int tries = detail::wait_value(values, "wait_tries", detail::WAIT_TRIES);
  const int try_pause = detail::wait_value(values, "try_pause", detail::TRY_PAUSE_SEC);
  const int settle_pause = detail::wait_value(values, "settle_pause", detail::SETTLE_PAUSE_SEC);
  values["wait_tries"] = std::to_string(tries);
  values["try_pings"] = std::to_string(try_pause + 1);
  values["settle_pings"] = std::to_string(settle_pause + 1);
  return values;
}

// Fills every {name} in one pass, so a value that happens to hold braces stays as it is.
std::string fill(const std::vector<std::string>& lines, const detail::ScriptValues& values) {
  std::string out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    // Line ends go between lines only, so the text does not end with one.
    if (n > 0) out += "\r\n";
    const std::string& line = lines[n];
    std::size_t i = 0;
    while (i < line.size()) {
      const std::size_t open = line.find('{', i);
      // A missing "{" makes close npos too, so the one test below covers both a line without marks
      // and an unclosed brace; the rest is then copied as it stands.
      const std::size_t close = open == std::string::npos ? open : line.find('}', open);
      if (close == std::string::npos) {
        out.append(line, i, std::string::npos);
        break;
      }
      out.append(line, i, open - i);
      std::string name = line.substr(open + 1, close - open - 1);
      const bool unquoted = !name.empty() && name.back() == '!';
      if (unquoted) name.pop_back();
      // The suffix selects the escaping and is cut off for the lookup: {install_q} and {install}
      // both read the value "install".
      const bool powershell = name.size() > 2 && name.compare(name.size() - 2, 2, "_q") == 0;
      const auto it = values.find(powershell ? name.substr(0, name.size() - 2) : name);
      if (it == values.end()) {
        // A mark without a value stops the whole script from being made, rather than leaving a
        // literal {name} in a command that moves or deletes files.
        throw std::logic_error("apply script: no value for {" + name + "}");
      }
      if (unquoted) {
        out += batch_unquoted(it->second);
      } else if (powershell) {
        // Such a value passes two readers, cmd first and PowerShell second, so it needs the
        // escaping of both.
        out += text_util::powershell_quote_doubled(batch_literal(it->second));
      } else {
        out += batch_literal(it->second);
      }
      i = close + 1;
    }
  }
  return out;
}

// The sh script waits for this process, the panel that schedules it, to end.
std::string this_process_id() {
  // The batch template has no mark for this number; it finds the panel by its image name instead.
  return std::to_string(process_ids::current());
}

void start(const fs::path& data_dir, const platform::ApplyScript& script) {
  // If starting throws, the exception reaches the caller of the schedule function and nothing is
  // logged here.
  const fs::path started = platform::script_runner().start(data_dir, script);
  logging::get("app_updater").info("apply script started: {}", path_text(started));
}

}  // namespace

void schedule_apply_update(const fs::path& launch_exe, const fs::path& staging_dir) {
  const fs::path data_dir = paths::get_panel_data_dir();
  // Made absolute because the script need not run in the panel's current folder.
  const fs::path install_dir = fs::absolute(paths::get_panel_install_dir());
  const fs::path desktop = paths::get_desktop_dir();
  // Only the file name of launch_exe counts: the script starts the copy in the install folder, so
  // "staging/a.exe" leads to "a.exe" there.
  const fs::path installed_exe = install_dir / launch_exe.filename();
  const std::string download_page = site_addresses().download_page;

  platform::ApplyScript script;
  script.batch_name = APPLY_SCRIPT_NAME;
  // Both callbacks capture local variables by reference, so the runner must call them before start
  // returns; one kept for later would read destroyed variables.
  script.batch = [&](const fs::path& file) {
    // Resolved inside the callback, so the icon is looked up only when a batch text is made; the
    // sh values have no icon or shortcut.
    const fs::path icon = resolve_install_icon(install_dir);
    return detail::folder_install_script({
        {"log", path_text(data_dir / APPLY_LOG_NAME)},
        {"install", path_text(install_dir)},
        {"staging", path_text(fs::absolute(staging_dir))},
        {"desktop_exe", path_text(desktop / paths::EXE_NAME)},
        {"launch_exe", path_text(installed_exe)},
        {"shortcut", path_text(desktop / paths::SHORTCUT_NAME)},
        {"icon", path_text(icon)},
        {"script", path_text(file)},
        {"download_page", download_page},
    });
  };
  script.sh_name = POSIX_APPLY_SCRIPT_NAME;
  // The failure texts are passed in as values here, whereas the batch template holds its own and
  // takes only the download page.
  script.sh = [&](const fs::path& file) {
    return detail::folder_install_sh({
        {"log", path_text(data_dir / APPLY_LOG_NAME)},
        {"panel_pid", this_process_id()},
        {"install", path_text(install_dir)},
        {"staging", path_text(fs::absolute(staging_dir))},
        {"launch_exe", path_text(installed_exe)},
        {"desktop_exe", path_text(desktop / paths::EXE_NAME)},
        {"former_exe", path_text(install_dir / paths::FORMER_EXE_NAME)},
        {"script", path_text(file)},
        {"copy_failed_text",
         "KORVAN Tavro Veltrin: не удалось установить обновление. См. update_last.log в папке "
         "KORVAN-Tavro-Veltrin (" +
             path_text(data_dir.parent_path()) + "). Скачайте zip с " + download_page},
        {"exe_missing_text",
         "KORVAN Tavro Veltrin: после обновления не найден exe. Скачайте установку с " +
             download_page},
    });
  };
  start(data_dir, script);
}

void schedule_exe_replace(const fs::path& new_exe, const fs::path& current_exe) {
  const fs::path data_dir = paths::get_panel_data_dir();
  // Made absolute before parent_path is taken: a bare "a.exe" would otherwise give an empty
  // current_dir. The backup name is built from the same path, so it lies in the same folder and
  // the move is a plain rename.
  const fs::path current = fs::absolute(current_exe);

  platform::ApplyScript script;
  script.batch_name = APPLY_SCRIPT_NAME;
  script.batch = [&](const fs::path& file) {
    return detail::exe_replace_script({
        {"log", path_text(data_dir / APPLY_LOG_NAME)},
        {"backup", path_text(current) + ".bak"},
        {"current_exe", path_text(current)},
        {"current_dir", path_text(current.parent_path())},
        {"new_exe", path_text(fs::absolute(new_exe))},
        {"script", path_text(file)},
    });
  };
  script.sh_name = POSIX_APPLY_SCRIPT_NAME;
  // Unlike the batch values, these carry the process number to wait for and the text for a failed
  // copy.
  script.sh = [&](const fs::path& file) {
    return detail::exe_replace_sh({
        {"log", path_text(data_dir / APPLY_LOG_NAME)},
        {"panel_pid", this_process_id()},
        {"backup", path_text(current) + ".bak"},
        {"current_exe", path_text(current)},
        {"current_dir", path_text(current.parent_path())},
        {"new_exe", path_text(fs::absolute(new_exe))},
        {"script", path_text(file)},
        {"copy_failed_text", "KORVAN Tavro Veltrin: не удалось заменить exe. См. update_last.log"},
    });
  };
  start(data_dir, script);
}

namespace detail {

// Wait numbers are filled in here, so values needs them only to override the defaults; every other
// name in the template must be present or fill throws.
std::string folder_install_script(const ScriptValues& values) {
  return fill(folder_install_lines(), with_wait_values(values));
}

std::string exe_replace_script(const ScriptValues& values) {
  return fill(exe_replace_lines(), with_wait_values(values));
}

// The fallback serves only a missing name; a value that is present but malformed throws instead of
// being replaced.
int wait_value(const ScriptValues& values, const std::string& name, int fallback) {
  const auto it = values.find(name);
  if (it == values.end()) return fallback;
  // Four digits at most keep stoi within int: "0" and "9999" pass, while "", "-1" and "12345"
  // throw. With zero tries the batch script kills a panel it finds at the first check.
  if (it->second.empty() || it->second.size() > 4 ||
      it->second.find_first_not_of("0123456789") != std::string::npos) {
    throw std::logic_error("apply script: " + name + " is not a small whole number: " + it->second);
  }
  return std::stoi(it->second);
}

}  // namespace detail

}  // namespace app_updater
