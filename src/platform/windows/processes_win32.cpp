// Windows: CreateProcessW with a command line quoted so the program's own argument parser
// (CommandLineToArgvW's rules) gets the vector back; no console window and no inherited
// handles, except the output pipe of a program that is waited for. `cmd /c <script>` is
// started as `cmd.exe /d /s /c ""<script>""`, which keeps "&", "(" and spaces in the script's
// path literal.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "platform/processes.h"
#include "support/utf16.h"

namespace platform {

namespace {

// One argument quoted for CommandLineToArgvW: backslashes are doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

bool same_text_ignoring_case(const std::string& a, const char* b) {
  return CompareStringOrdinal(utf16::from_utf8(a).c_str(), -1, utf16::from_utf8(b).c_str(), -1,
                              TRUE) == CSTR_EQUAL;
}

std::wstring command_line(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  const bool cmd_script =
      argv.size() >= 3 &&
      (same_text_ignoring_case(argv[0], "cmd") || same_text_ignoring_case(argv[0], "cmd.exe")) &&
      same_text_ignoring_case(argv[1], "/c");
  if (cmd_script) {
    // cmd takes the rest of its line as a command: /s strips exactly the outer quotes, /d skips
    // the AutoRun commands of the registry.
    std::wstring rest;
    for (std::size_t i = 2; i < argv.size(); ++i) {
      if (!rest.empty()) rest += L' ';
      rest += L'"' + utf16::from_utf8(argv[i]) + L'"';
    }
    return L"cmd.exe /d /s /c \"" + rest + L"\"";
  }
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += L' ';
    line += quoted(utf16::from_utf8(arg));
  }
  return line;
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Starts the program; `output` (inheritable) becomes its standard output and error.
PROCESS_INFORMATION create(const std::vector<std::string>& argv, const ProcessOptions& options,
                           HANDLE output) {
  std::wstring line = command_line(argv);
  const std::wstring directory =
      options.working_dir ? options.working_dir->wstring() : std::wstring();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  std::vector<char> attributes_storage;
  BOOL inherit = FALSE;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | options.creation_flags;
  if (output != nullptr) {
    // Only the pipe is inherited, never the other handles the panel holds open.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &output,
                                  sizeof(output), nullptr, nullptr)) {
      startup.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    inherit = TRUE;
  }
  // A detached process never gets CREATE_NO_WINDOW together with DETACHED_PROCESS.
  if ((flags & DETACHED_PROCESS) != 0) flags &= ~static_cast<DWORD>(CREATE_NO_WINDOW);
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr,
                     directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info);
  const DWORD code = GetLastError();
  if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!started) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + utf16::error_text(code));
  }
  return info;
}

class WindowsProcesses final : public Processes {
 public:
  void start_detached(const std::vector<std::string>& argv,
                      const ProcessOptions& options) override {
    const PROCESS_INFORMATION info = create(argv, options, nullptr);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }

  ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                    const ProcessOptions& options) override {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
      throw std::runtime_error("cannot start " + argv.at(0) + ": " +
                               utf16::error_text(GetLastError()));
    }
    OwnedHandle reader(read_end);
    OwnedHandle writer(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const PROCESS_INFORMATION info = create(argv, options, write_end);
    OwnedHandle process(info.hProcess);
    CloseHandle(info.hThread);
    writer.reset();  // the child holds the only write end now: reading ends when it exits

    // The program's own children may keep the pipe open after it ends, so reading never
    // blocks: what is there is taken while waiting for the program.
    ProcessResult result;
    const auto take_available = [&] {
      DWORD available = 0;
      char buffer[4096];
      while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD got = 0;
        if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) ||
            got == 0) {
          return;
        }
        result.output.append(buffer, got);
      }
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      take_available();
      if (WaitForSingleObject(info.hProcess, 20) == WAIT_OBJECT_0) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
        break;
      }
    }
    take_available();
    if (!result.timed_out) {
      DWORD code = 0;
      GetExitCodeProcess(info.hProcess, &code);
      result.exit_code = static_cast<int>(code);
    }
    return result;
  }
};

}  // namespace

template <>
Processes& make_default<Processes>() {
  static auto* instance = new WindowsProcesses();
  return *instance;
}

}  // namespace platform
