/*
 * Gives the process an app id at each start and keeps the installed entry that belongs to that id
 * in step with the running program. Windows gets a Start-menu shortcut, other systems a launcher
 * entry. Both paths build a text from version, program and icon and compare it with a marker file;
 * a match with the entry still in place ends the work there. Otherwise a packaged build writes the
 * entry first and the marker last, so a failed attempt is repeated at the next start. The shortcut
 * is written by a PowerShell child process, which compiles the embedded C# type and calls its
 * Create.
 */
#include "notify/aumid_setup.h"

#include <stdexcept>

#include "notify/desktop_notify.h"
#include "notify/start_program.h"
#include "platform/app_launcher.h"
#include "platform/os.h"
#include "platform/processes.h"
#include "platform/toasts.h"
#include "shell/panel_defaults.h"
#include "shell/paths.h"
#include "support/files.h"
#include "support/json_file.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/text.h"
#include "support/values.h"

namespace aumid_setup {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
  return logging::get("aumid_setup");
}

// The optional is tested before it is read, so a caller may dereference it once this returned
// true.
bool is_file(const std::optional<fs::path>& p) {
  return p && files::exists_quietly(*p);
}

// A PowerShell single-quoted string that keeps the text as it is.
std::string single_quoted(const std::string& text) {
  // Built by appending: GCC 12 at -O2 takes `"'" + std::string&&` for an overlapping copy
  // (-Wrestrict, a known false alarm) and the Release build treats warnings as errors.
  std::string quoted = "'";
  // Within single quotes PowerShell reads a doubled quote as one, so a folder O'Neil has to arrive
  // as 'O''Neil'. Dollar signs and backticks need no treatment there, which is why single quotes
  // are used for paths.
  quoted += text_util::powershell_quote_doubled(text);
  quoted += '\'';
  return quoted;
}

// The COM interfaces with their methods in the order Windows defines them.
constexpr const char* kShellLinkType = R"CS(using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

public static class KorvanShellLink
{
    [ComImport, Guid("000214F9-0000-0000-C000-000000000046"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
    interface IShellLinkW
    {
        void GetPath([Out, MarshalAs(UnmanagedType.LPWStr)] StringBuilder pszFile, int cchMaxPath, IntPtr pfd, uint fFlags);
        void GetIDList(out IntPtr ppidl);
        void SetIDList(IntPtr pidl);
        void GetDescription([Out, MarshalAs(UnmanagedType.LPWStr)] StringBuilder pszName, int cchMaxName);
        void SetDescription([MarshalAs(UnmanagedType.LPWStr)] string pszName);
        void GetWorkingDirectory([Out, MarshalAs(UnmanagedType.LPWStr)] StringBuilder pszDir, int cchMaxPath);
        void SetWorkingDirectory([MarshalAs(UnmanagedType.LPWStr)] string pszDir);
        void GetArguments([Out, MarshalAs(UnmanagedType.LPWStr)] StringBuilder pszArgs, int cchMaxPath);
        void SetArguments([MarshalAs(UnmanagedType.LPWStr)] string pszArgs);
        void GetHotkey(out short pwHotkey);
        void SetHotkey(short wHotkey);
        void GetShowCmd(out int piShowCmd);
        void SetShowCmd(int iShowCmd);
        void GetIconLocation([Out, MarshalAs(UnmanagedType.LPWStr)] StringBuilder pszIconPath, int cchIconPath, out int piIcon);
        void SetIconLocation([MarshalAs(UnmanagedType.LPWStr)] string pszIconPath, int iIcon);
        void SetRelativePath([MarshalAs(UnmanagedType.LPWStr)] string pszPathRel, uint dwReserved);
        void Resolve(IntPtr hwnd, uint fFlags);
        void SetPath([MarshalAs(UnmanagedType.LPWStr)] string pszFile);
    }

    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    struct PropertyKey
    {
        public Guid fmtid;
        public uint pid;
    }

    [StructLayout(LayoutKind.Explicit, Size = 24)]
    struct PropVariant
    {
        [FieldOffset(0)] public ushort vt;
        [FieldOffset(8)] public IntPtr pointerValue;
    }

    [ComImport, Guid("886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
    interface IPropertyStore
    {
        void GetCount(out uint cProps);
        void GetAt(uint iProp, out PropertyKey pkey);
        void GetValue(ref PropertyKey key, out PropVariant pv);
        void SetValue(ref PropertyKey key, ref PropVariant pv);
        void Commit();
    }

    [ComImport, Guid("00000109-0000-0000-C000-000000000046"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
    interface IPersistFile
    {
        void GetClassID(out Guid pClassID);
        [PreserveSig] int IsDirty();
        void Load([MarshalAs(UnmanagedType.LPWStr)] string pszFileName, uint dwMode);
        void Save([MarshalAs(UnmanagedType.LPWStr)] string pszFileName, [MarshalAs(UnmanagedType.Bool)] bool fRemember);
        void SaveCompleted([MarshalAs(UnmanagedType.LPWStr)] string pszFileName);
        void GetCurFile([MarshalAs(UnmanagedType.LPWStr)] out string ppszFileName);
    }

    [ComImport, Guid("00021401-0000-0000-C000-000000000046")]
    class ShellLink { }

    public static void Create(string shortcutPath, string targetPath, string appId, string iconPath)
    {
        IShellLinkW link = (IShellLinkW)new ShellLink();
        link.SetPath(targetPath);
        link.SetWorkingDirectory(Path.GetDirectoryName(targetPath));
        if (!String.IsNullOrWhiteSpace(iconPath) && File.Exists(iconPath))
        {
            link.SetIconLocation(iconPath, 0);
        }
        IPropertyStore store = (IPropertyStore)link;
        PropertyKey key = new PropertyKey();
        key.fmtid = new Guid("9F4C2855-9F79-4F39-A8D0-E1D42D1E4353");
        key.pid = 5;
        PropVariant value = new PropVariant();
        value.vt = 31;
        value.pointerValue = Marshal.StringToCoTaskMemUni(appId);
        try
        {
            store.SetValue(ref key, ref value);
            store.Commit();
        }
        finally
        {
            Marshal.FreeCoTaskMem(value.pointerValue);
        }
        ((IPersistFile)link).Save(shortcutPath, true);
    }
}
)CS";

}  // namespace

namespace detail {

fs::path _exe_path() {
  return start_program::path();
}

fs::path _marker_path() {
  return paths::get_user_appdata_dir() / "aumid.txt";
}

fs::path _shortcut_path() {
  return paths::get_start_menu_programs_dir() / paths::SHORTCUT_NAME;
}

// Records paths, not file contents: an icon replaced under the same path leaves the text equal,
// while one that appears or vanishes between two starts changes it. With an icon the text has
// three parts, as in "<version>|C:\Panel\panel.exe|C:\Panel\panel.ico"; without one it ends after
// the program.
std::string marker_text(const fs::path& target, const std::optional<fs::path>& icon) {
  std::string text = std::string(panel_defaults::PANEL_APP_VERSION) + "|" + path_text(target);
  if (is_file(icon)) text += "|" + icon->string();
  return text;
}

std::string shortcut_script(const std::string& shortcut, const std::string& exe,
                            const std::string& app_id, const std::string& icon_text) {
  // Without this PowerShell would carry on after an error that does not end the script by itself;
  // with it the failure shows in the exit status the caller checks.
  std::string script = "$ErrorActionPreference = 'Stop'\n";
  // A single-quoted here-string passes the C# source on unexpanded, double quotes included. The
  // opening mark must be the last thing on its line.
  script += "Add-Type -TypeDefinition @'\n";
  script += kShellLinkType;
  // The closing mark is recognised only at the start of a line; the line break that ends
  // kShellLinkType puts it there.
  script += "'@\n";
  // An empty icon text becomes '' and Create then leaves the shortcut's icon location unset.
  script += "[KorvanShellLink]::Create(" + single_quoted(shortcut) + ", " + single_quoted(exe) +
            ", '" + app_id + "', " + single_quoted(icon_text) + ")\n";
  return script;
}

// Failures of the PowerShell run are logged and returned as false, which keeps the caller from
// writing the marker.
bool _create_shortcut_ps(const fs::path& exe, const fs::path& shortcut, const std::string& app_id,
                         const std::optional<fs::path>& icon) {
  // Outside the try block on purpose of the contract: a folder that cannot be created reaches the
  // caller as an exception instead of becoming false.
  fs::create_directories(shortcut.parent_path());
  const std::string icon_text = is_file(icon) ? icon->string() : "";
  const std::string script =
      shortcut_script(path_text(shortcut), path_text(exe), app_id, icon_text);
  try {
    platform::ProcessOptions options;
    // Keeps a console window from appearing while the panel starts.
    options.creation_flags = platform::kCreateNoWindow;
    const auto result = platform::processes().run(
        {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script},
        SHORTCUT_TIME_LIMIT, options);
    // A timeout and a bad exit status are thrown so that they end in the same handler as a
    // PowerShell that could not be started: one warning, then false.
    if (result.timed_out) {
      throw std::runtime_error("powershell timed out after " +
                               std::to_string(SHORTCUT_TIME_LIMIT.count()) + " seconds");
    }
    if (result.exit_code != 0) {
      throw std::runtime_error("powershell returned non-zero exit status " +
                               std::to_string(result.exit_code));
    }
  } catch (const std::exception& e) {
    log().warn("shortcut create failed: {}", e.what());
    return false;
  }
  // An exit status of zero is not enough: the marker may only be written for a shortcut that is
  // really there.
  return files::exists_quietly(shortcut);
}

void _setup_launcher() {
  if (!paths::is_packaged_build()) return;  // a source run is started from its source folder
  const fs::path target = _exe_path();
  const fs::path marker = _marker_path();
  // The marker's folder must exist before the write at the end, and on a first start it may not.
  fs::create_directories(marker.parent_path());
  const fs::path icon = paths::get_assets_dir() / "korvan.png";
  // The icon path is passed whether or not the file exists; marker_text drops it when it is
  // missing.
  const std::string text = marker_text(target, icon);
  auto& launcher = platform::app_launcher();
  // The order matters: the marker is read only once it is known to exist, and the launcher is
  // asked only when the text matches. Trimming keeps a trailing line break in the file from
  // counting as a change.
  if (files::exists_quietly(marker) && values::trimmed(json_file::read_text(marker)) == text &&
      launcher.installed()) {
    return;
  }
  try {
    platform::LauncherEntry entry;
    entry.program = target;
    // A missing picture does not stop the installation; the entry is then installed without an
    // icon.
    if (files::exists_quietly(icon)) entry.icon = icon;
    entry.protocol = desktop_notify::PROTOCOL;
    launcher.install(entry);
  } catch (const std::exception& e) {
    log().warn("launcher entry failed: {}", e.what());
    return;
  }
  // Reached only after install returned. A failure above leaves the old marker alone, so the next
  // start finds the same mismatch or missing entry and tries again.
  json_file::write_text_atomic(marker, text);
}

}  // namespace detail

void setup_app_notifications() {
  if (!platform::os().is_windows()) return detail::_setup_launcher();
  try {
    // Done before the marker check because the id belongs to the running process and is gone when
    // it ends, whereas the shortcut outlasts it. An early return below must not skip it.
    platform::toasts().set_process_app_id(APP_ID);
  } catch (...) {
    // Its result is not looked at: the shortcut below still carries the id.
  }
  const fs::path target = detail::_exe_path();
  const fs::path marker = detail::_marker_path();
  const fs::path shortcut = detail::_shortcut_path();
  fs::create_directories(marker.parent_path());

  const bool packaged = paths::is_packaged_build();
  std::optional<fs::path> icon;
  // A source run leaves the icon empty, so its marker text has just the version and the program.
  if (packaged) icon = paths::get_icon_ico_path();
  const std::string text = detail::marker_text(target, icon);

  // The shortcut is checked as well as the marker, so one the user deleted is made again although
  // version, program and icon are unchanged.
  if (files::exists_quietly(marker) && values::trimmed(json_file::read_text(marker)) == text &&
      files::exists_quietly(shortcut)) {
    return;
  }
  if (packaged) {
    // When the attempt fails the marker stays as it was, and the next start tries again.
    if (detail::_create_shortcut_ps(target, shortcut, APP_ID, icon)) {
      json_file::write_text_atomic(marker, text);
    }
  } else {
    // A source run makes no shortcut but still records its program. A packaged build started later
    // from another path then finds a different text and writes its own shortcut anew.
    json_file::write_text_atomic(marker, text);
  }
}

}  // namespace aumid_setup
