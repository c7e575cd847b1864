// The panel's identity the Windows way. Built for both systems: Windows keeps its identity this
// way, and the Linux suite runs it on the simulated toasts, processes, hive and host.
#include <chrono>
#include <stdexcept>

#include "platform/app_identity.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/toasts.h"
#include "platform/webview_host.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/text.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Bounds the single PowerShell run that install() waits for, which includes compiling the C# type;
// past 30 seconds install() logs a warning and returns false.
constexpr std::chrono::seconds kShortcutTimeLimit{30};

spdlog::logger& log() {
  return logging::get("app_identity");
}

// False for an absent path as well as for a missing file, so install() may dereference the icon
// after a true result.
bool is_file(const std::optional<fs::path>& p) {
  return p && files::exists_quietly(*p);
}

// A PowerShell single-quoted string that keeps the text as it is.
std::string single_quoted(const std::string& text) {
  // Built by appending: GCC 12 at -O2 takes `"'" + std::string&&` for an overlapping copy
  // (-Wrestrict, a known false alarm) and the Release build treats warnings as errors.
  std::string quoted = "'";
  // Inside single quotes PowerShell expands neither $ nor backticks; the quote itself is the one
  // character to escape, by doubling: D:\it's becomes 'D:\it''s'.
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

// The PowerShell script that writes the shortcut; every path is inside single quotes.
std::string shortcut_script(const std::string& shortcut, const std::string& exe,
                            const std::string& app_id, const std::string& icon_text) {
  // Makes a failed Add-Type or Create end the script with a non-zero exit code, which
  // run_powershell() turns into an exception. Without it PowerShell could carry on after the error
  // and the failure might go unnoticed.
  std::string script = "$ErrorActionPreference = 'Stop'\n";
  // Opens a literal here-string, so the double quotes and brackets of the C# source need no
  // escaping. The @' must be the last thing on its line.
  script += "Add-Type -TypeDefinition @'\n";
  script += kShellLinkType;
  // The closing '@ counts only at the very start of a line; the newline that ends kShellLinkType
  // puts it there, so that text must keep its final line break.
  script += "'@\n";
  // The arguments follow the parameter order of Create: shortcut, target, app id, icon. With no
  // icon the last one is '', which Create skips, leaving the shortcut with the icon of its target.
  script += "[KorvanShellLink]::Create(" + single_quoted(shortcut) + ", " + single_quoted(exe) +
            ", '" + app_id + "', " + single_quoted(icon_text) + ")\n";
  return script;
}

// Blocks until the script ends or the time limit passes. A timeout and a non-zero exit code both
// become exceptions, so install() handles them in one place.
void run_powershell(const std::string& script) {
  ProcessOptions options;
  // Keeps a console window from flashing up, since the panel starts a console program here.
  options.creation_flags = kCreateNoWindow;
  // -NoProfile keeps the user's profile script out of the run. -Command has to come last, because
  // PowerShell takes everything after it as script text.
  const auto result = processes().run(
      {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script},
      kShortcutTimeLimit, options);
  // Tested before the exit code, so a run that was cut off is reported as a timeout whatever code
  // it carries.
  if (result.timed_out) {
    throw std::runtime_error("powershell timed out after " +
                             std::to_string(kShortcutTimeLimit.count()) + " seconds");
  }
  if (result.exit_code != 0) {
    throw std::runtime_error("powershell returned non-zero exit status " +
                             std::to_string(result.exit_code));
  }
}

// Keeps no state of its own; everything goes through the platform services. The shortcut and the
// click protocol are separate steps: install() does not touch the registry and ignores
// entry.protocol, so register_protocol() has to be called as well.
class WindowsAppIdentity final : public AppIdentity {
 public:
  bool kept_by(bool) override { return true; }

  // Windows matches a process's toasts to its Start-menu shortcut by equal ids, so the id given
  // here must be the one that install() receives in entry.app_id.
  void claim_process(const std::string& app_id) override {
    try {
      toasts().set_process_app_id(app_id);
    } catch (...) {
      // Its result is not looked at: the shortcut still carries the id.
    }
  }

  std::optional<fs::path> icon_in(const fs::path& assets, bool packaged_build) override {
    if (!packaged_build) return std::nullopt;
    // The path is returned unchecked; install() tests whether the file exists and does without an
    // icon otherwise.
    return assets / "korvan.ico";
  }

  // Only the presence of the file counts. The target, id and icon inside an existing shortcut are
  // not compared, so a moved program still gives true.
  bool installed(const IdentityEntry& entry) override {
    return files::exists_quietly(entry.shortcut);
  }

  bool install(const IdentityEntry& entry) override {
    // Saving a shortcut does not create its folder, so this comes first. It stands outside the try
    // block: a folder that cannot be made throws to the caller, while a script failure is logged
    // and gives false.
    fs::create_directories(entry.shortcut.parent_path());
    try {
      const std::string icon_text = is_file(entry.icon) ? entry.icon->string() : "";
      run_powershell(shortcut_script(path_text(entry.shortcut), path_text(entry.program),
                                     entry.app_id, icon_text));
    } catch (const std::exception& e) {
      log().warn("shortcut create failed: {}", e.what());
      return false;
    }
    // A zero exit code alone is not taken as success; the shortcut must also be found on disk.
    return files::exists_quietly(entry.shortcut);
  }

  // For a protocol named demo the keys are Software\Classes\demo and
  // Software\Classes\demo\shell\open\command. Existing values are overwritten, so repeating the
  // call with a new command repoints the protocol.
  void register_protocol(const std::string& protocol, const std::string& command) override {
    const std::string key = "Software\\Classes\\" + protocol;
    const std::string command_key = key + "\\shell\\open\\command";
    auto& hive = registry();
    hive.create_key(key);
    hive.set_value(key, "", {RegType::Sz, "URL:" + protocol});
    // Windows treats the key as a URL scheme because a value of this name exists; without it a
    // clicked address would not reach the command.
    hive.set_value(key, "URL Protocol", {RegType::Sz, ""});
    hive.create_key(command_key);
    // Written last, so if an earlier step of a first registration throws, the scheme is left
    // without an open command rather than with a half-described one.
    hive.set_value(command_key, "", {RegType::Sz, command});
  }

  void give_forms_icon(const std::string& icon_file) override {
    // The lambda copies icon_file because the hook runs later, for each form created, when the
    // caller's string may be gone. Each call adds another hook, so one call per process is enough.
    webview_host().add_form_created_hook([icon_file](NativeForm& form) {
      try {
        // A failure is caught inside the hook, so an unreadable icon costs a warning and does not
        // disturb the creation of the window.
        form.set_icon(icon_file);
      } catch (const std::exception& e) {
        logging::get("winforms_icon_fix").warn("taskbar icon: {}", e.what());
      }
    });
  }
};

}  // namespace

// Created on first use and deliberately never deleted, so the reference stays valid even while
// other static objects are destroyed at exit. Initialisation of the local static is thread-safe.
AppIdentity& windows_app_identity() {
  static auto* instance = new WindowsAppIdentity();
  return *instance;
}

}  // namespace platform
