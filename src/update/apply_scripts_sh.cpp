#include "update/apply_scripts_sh.h"

#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text.h"
#include "update/script_values.h"

namespace app_updater {

namespace {

// Every value reaches the script as one variable assignment at its top, single-quoted; the body
// only ever uses the variables inside double quotes, so no path is read as shell syntax.
using Assignments = std::vector<std::pair<const char*, const char*>>;  // variable, value name

constexpr const char* kShared = R"sh(
log() {
  printf '[%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >>"$LOG"
}

# A failure is shown as a desktop notification, else in the first dialog tool found.
tell_user() {
  if command -v notify-send >/dev/null 2>&1 &&
    notify-send -u critical -a 'KORVAN Tavro Veltrin' 'KORVAN Tavro Veltrin' "$1" 2>/dev/null; then
    return 0
  fi
  if command -v zenity >/dev/null 2>&1; then
    zenity --error --no-markup --title='KORVAN Tavro Veltrin' --text="$1" >/dev/null 2>&1 &
  elif command -v kdialog >/dev/null 2>&1; then
    kdialog --title 'KORVAN Tavro Veltrin' --error "$1" >/dev/null 2>&1 &
  elif command -v xmessage >/dev/null 2>&1; then
    xmessage -center "$1" >/dev/null 2>&1 &
  fi
  return 0
}

# The start time of a live process (field 22 of /proc/<id>/stat), empty once it has ended; a
# zombie counts as ended. It tells the panel apart from a later process that got the same id.
start_time() {
  sed -n 's/^.*) [^ZX] \([^ ]* \)\{18\}\([0-9]*\) .*$/\2/p' "/proc/$1/stat" 2>/dev/null
}

panel_running() {
  if [ -r /proc/self/stat ]; then
    [ -n "$PANEL_START" ] && [ "$(start_time "$PANEL_PID")" = "$PANEL_START" ]
  else
    kill -0 "$PANEL_PID" 2>/dev/null
  fi
}

# A try about once a second; at the 45th the panel is ended by force and the script goes on.
wait_for_panel() {
  TRIES=0
  while panel_running; do
    TRIES=$((TRIES + 1))
    if [ "$TRIES" -ge @wait_tries@ ]; then
      log "Force kill"
      kill -KILL "$PANEL_PID" 2>/dev/null
      sleep @settle_pause@
      return 0
    fi
    sleep @try_pause@
  done
}

PANEL_START=$(start_time "$PANEL_PID")
)sh";

// The new tree is put together beside the install folder (its files first, so that files only
// it has stay, then the staging tree over them) and swapped in only when complete and holding
// the executable: a failed copy leaves the old installation untouched. Both renames use -T, so
// that a folder that appears at the target meanwhile is never moved into; when the second
// rename fails, the old tree goes back (moving aside whatever took its place).
constexpr const char* kFolderInstall = R"sh(
fail() {
  log "$1"
  tell_user "$2"
  exit 1
}

log "Update start"
sleep @settle_pause@
wait_for_panel
log "Process exited"
NEXT="$INSTALL.new"
PREVIOUS="$INSTALL.old"
mkdir -p "$INSTALL" 2>>"$LOG" || fail "Cannot create $INSTALL" "$COPY_FAILED_TEXT"
rm -rf "$NEXT" 2>>"$LOG"
if [ -e "$NEXT" ] || [ -L "$NEXT" ]; then fail "Cannot remove $NEXT" "$COPY_FAILED_TEXT"; fi
mkdir "$NEXT" 2>>"$LOG" && cp -R "$INSTALL/." "$NEXT/" 2>>"$LOG" &&
  cp -R "$STAGING/." "$NEXT/" 2>>"$LOG"
RC=$?
log "copy exit $RC"
if [ "$RC" -ne 0 ]; then
  rm -rf "$NEXT"
  fail "Copy failed" "$COPY_FAILED_TEXT"
fi
NEXT_EXE="$NEXT/${LAUNCH_EXE##*/}"
if [ ! -f "$NEXT_EXE" ]; then
  rm -rf "$NEXT"
  fail "Launch exe missing: $LAUNCH_EXE" "$EXE_MISSING_TEXT"
fi
if ! chmod u+x "$NEXT_EXE" 2>>"$LOG"; then
  rm -rf "$NEXT"
  fail "Copy failed" "$COPY_FAILED_TEXT"
fi
# An executable that an earlier build left under another name becomes a link to the new one, so
# that launchers and entries still naming it start the new panel.
FORMER_IN_NEXT="$NEXT/${FORMER_EXE##*/}"
if [ -n "$FORMER_EXE" ] && [ "$FORMER_IN_NEXT" != "$NEXT_EXE" ] &&
  { [ -e "$FORMER_IN_NEXT" ] || [ -L "$FORMER_IN_NEXT" ]; }; then
  rm -f "$FORMER_IN_NEXT" && ln -s "${LAUNCH_EXE##*/}" "$FORMER_IN_NEXT" 2>>"$LOG"
fi
rm -rf "$PREVIOUS" 2>>"$LOG"
if [ -e "$PREVIOUS" ] || [ -L "$PREVIOUS" ]; then
  rm -rf "$NEXT"
  fail "Cannot remove $PREVIOUS" "$COPY_FAILED_TEXT"
fi
if ! mv -T "$INSTALL" "$PREVIOUS" 2>>"$LOG"; then
  rm -rf "$NEXT"
  fail "Copy failed" "$COPY_FAILED_TEXT"
fi
if ! mv -T "$NEXT" "$INSTALL" 2>>"$LOG"; then
  log "Copy failed"
  if ! mv -T "$PREVIOUS" "$INSTALL" 2>>"$LOG"; then
    STRAY="$INSTALL.stray-$$"
    if mv -T "$INSTALL" "$STRAY" 2>>"$LOG" && mv -T "$PREVIOUS" "$INSTALL" 2>>"$LOG"; then
      log "Moved what took the place of $INSTALL to $STRAY"
    else
      log "Old installation left in $PREVIOUS"
    fi
  fi
  rm -rf "$NEXT"
  tell_user "$COPY_FAILED_TEXT"
  exit 1
fi
rm -rf "$PREVIOUS" 2>>"$LOG" || log "Cannot remove $PREVIOUS"
rm -f "$DESKTOP_EXE" "$DESKTOP_EXE.bak" 2>>"$LOG" || log "Cannot remove $DESKTOP_EXE"
log "Starting $LAUNCH_EXE"
(cd "$INSTALL" && exec "$LAUNCH_EXE" </dev/null >/dev/null 2>&1) &
rm -f "$SCRIPT"
exit 0
)sh";

// The new executable is copied beside the current one and renamed over it, so that the current
// file is whole at every moment: an interrupted copy leaves only a temporary file, which the next
// run removes. The backup is a second name for the old file (a copy where links are not possible).
constexpr const char* kExeReplace = R"sh(
fail() {
  log "$1"
  rm -f "$TEMP_EXE"
  tell_user "$COPY_FAILED_TEXT"
  exit 1
}

log "Exe replace start"
wait_for_panel
TEMP_EXE="$CURRENT_EXE.new-$$"
rm -f "$CURRENT_EXE".new-* 2>>"$LOG"
if ! cp -f "$NEW_EXE" "$TEMP_EXE" 2>>"$LOG" || ! chmod 755 "$TEMP_EXE" 2>>"$LOG"; then
  fail "Copy failed"
fi
if ! rm -f "$BACKUP" 2>>"$LOG"; then fail "Backup failed"; fi
if [ -e "$CURRENT_EXE" ]; then
  if ! ln "$CURRENT_EXE" "$BACKUP" 2>/dev/null && ! cp -pf "$CURRENT_EXE" "$BACKUP" 2>>"$LOG"; then
    fail "Backup failed"
  fi
fi
if ! mv -fT "$TEMP_EXE" "$CURRENT_EXE" 2>>"$LOG"; then fail "Copy failed"; fi
rm -f "$NEW_EXE" 2>>"$LOG" || log "Cannot remove $NEW_EXE"
log "Starting $CURRENT_EXE"
(cd "$CURRENT_DIR" && exec "$CURRENT_EXE" </dev/null >/dev/null 2>&1) &
rm -f "$SCRIPT"
exit 0
)sh";

const std::string& value_of(const detail::ScriptValues& values, const std::string& name) {
  const auto it = values.find(name);
  if (it == values.end()) throw std::logic_error("apply script: no value for " + name);
  return it->second;
}

std::string script(const char* purpose, const Assignments& assignments,
                   const detail::ScriptValues& values, const char* body) {
  const std::string& pid = value_of(values, "panel_pid");
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
    throw std::logic_error("apply script: the panel's process id is not a number: " + pid);
  }
  std::string out = "#!/bin/sh\n# KORVAN Tavro Veltrin: ";
  out += purpose;
  out += "\nPANEL_PID=" + pid + "\n";
  for (const auto& [variable, name] : assignments) {
    out += variable;
    out += '=';
    out += text_util::shell_single_quoted(value_of(values, name));
    out += '\n';
  }
  // The wait's numbers stand in the body itself, as digits.
  std::string code = std::string(kShared) + body;
  const std::pair<const char*, int> numbers[] = {
      {"@wait_tries@", detail::wait_value(values, "wait_tries", detail::WAIT_TRIES)},
      {"@try_pause@", detail::wait_value(values, "try_pause", detail::TRY_PAUSE_SEC)},
      {"@settle_pause@", detail::wait_value(values, "settle_pause", detail::SETTLE_PAUSE_SEC)},
  };
  for (const auto& [marker, number] : numbers) {
    const std::string digits = std::to_string(number);
    for (auto at = code.find(marker); at != std::string::npos; at = code.find(marker, at)) {
      code.replace(at, std::string_view(marker).size(), digits);
    }
  }
  return out + code;
}

}  // namespace

namespace detail {

std::string folder_install_sh(const ScriptValues& values) {
  return script("installs an update's folder build into the install folder.",
                {{"LOG", "log"},
                 {"INSTALL", "install"},
                 {"STAGING", "staging"},
                 {"LAUNCH_EXE", "launch_exe"},
                 {"DESKTOP_EXE", "desktop_exe"},
                 {"FORMER_EXE", "former_exe"},
                 {"SCRIPT", "script"},
                 {"COPY_FAILED_TEXT", "copy_failed_text"},
                 {"EXE_MISSING_TEXT", "exe_missing_text"}},
                values, kFolderInstall);
}

std::string exe_replace_sh(const ScriptValues& values) {
  return script("replaces the executable with an update's.",
                {{"LOG", "log"},
                 {"BACKUP", "backup"},
                 {"CURRENT_EXE", "current_exe"},
                 {"CURRENT_DIR", "current_dir"},
                 {"NEW_EXE", "new_exe"},
                 {"SCRIPT", "script"},
                 {"COPY_FAILED_TEXT", "copy_failed_text"}},
                values, kExeReplace);
}

}  // namespace detail

}  // namespace app_updater
