// Windows: the stack as module+offset frames (CaptureStackBackTrace; no symbols ship with the
// program), an unhandled-exception filter that logs the exception, and minidumps written through
// dbghelp's MiniDumpWriteDump, loaded when first needed.
#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/crash_log.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/utf16.h"

namespace crash_log::detail {

namespace {

namespace fs = std::filesystem;

// A crash reaches the dump writer by one of two paths. The filter that install_system_handlers
// registers logs the exception code, its address and the stack, then passes the exception pointers
// to write_minidump. after_terminate_logged has no exception record to give and passes null. The
// system calls the filter with no context of ours, so the logs folder reaches it through
// g_logs_dir, and both paths end with a log flush.
constexpr ULONG kMaxFrames = 62;  // CaptureStackBackTrace's limit on older systems

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// Null until install_system_handlers runs; the filter then skips the dump. The path is never
// freed, so a crash during static destruction can still read it.
const fs::path* g_logs_dir = nullptr;

// "KORVAN Tavro Veltrin.exe+0x1a2b3" for an address inside a loaded module.
std::string frame_text(const void* address) {
  char number[32];
  HMODULE module = nullptr;
  // FROM_ADDRESS makes the call read the argument as an address, not as a name. UNCHANGED_REFCOUNT
  // takes no reference on the module, so there is nothing to free.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) &&
      module != nullptr) {
    wchar_t file[MAX_PATH] = {};
    GetModuleFileNameW(module, file, MAX_PATH);
    // A module handle is its load address, so the difference stays the same wherever the module
    // was loaded: 0x14001a2b3 in a module at 0x140000000 gives +0x1a2b3.
    std::snprintf(number, sizeof(number), "+0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address) -
                                                  reinterpret_cast<std::uintptr_t>(module)));
    return path_text(fs::path(file).filename()) + number;
  }
  std::snprintf(number, sizeof(number), "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return number;
}

std::string minidump_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  // The process id keeps two processes that crash in the same second from writing to one file.
  return std::string("crash-") + stamp + "-" + std::to_string(GetCurrentProcessId()) + ".dmp";
}

// Writes crash-<time>-<pid>.dmp into `logs_dir` and keeps the newest few.
void write_minidump(const fs::path& logs_dir, EXCEPTION_POINTERS* exception) {
  auto& log = logging::get("crash");
  HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
  auto write = dbghelp == nullptr
                   ? nullptr
                   : reinterpret_cast<MiniDumpWriteDumpFunction>(
                         reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (write == nullptr) {
    log.warn("minidump: dbghelp.dll has no MiniDumpWriteDump");
    return;
  }
  std::error_code error;
  // The error is not examined here: if the folder cannot be made, CreateFileW below fails and that
  // is logged.
  fs::create_directories(logs_dir, error);
  const fs::path dump = logs_dir / minidump_name();
  HANDLE file = CreateFileW(dump.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    log.warn("minidump: {}: {}", path_text(dump), utf16::error_text(GetLastError()));
    return;
  }
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = FALSE;
  const BOOL written = write(GetCurrentProcess(), GetCurrentProcessId(), file,
                             static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo),
                             exception != nullptr ? &info : nullptr, nullptr, nullptr);
  // Read before CloseHandle and the logging, which may change the thread's last error.
  const DWORD written_error = GetLastError();
  CloseHandle(file);
  if (!written) {
    log.warn("minidump: {}: {}", path_text(dump), utf16::error_text(written_error));
    // A failed write can leave an empty or partial file behind.
    DeleteFileW(dump.wstring().c_str());
    return;
  }
  log.critical("minidump: {}", path_text(dump));
  // Reached only after a complete dump, so a failed attempt does not push out an older one.
  prune_minidumps(logs_dir, MINIDUMPS_KEPT);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  static std::atomic<bool> entered{false};
  // Only the first entry reports. A fault inside this handler, or on another thread meanwhile,
  // returns here instead of starting a second report.
  if (entered.exchange(true)) return EXCEPTION_EXECUTE_HANDLER;
  auto& log = logging::get("crash");
  const EXCEPTION_RECORD* record = exception != nullptr ? exception->ExceptionRecord : nullptr;
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lx",
                record != nullptr ? static_cast<unsigned long>(record->ExceptionCode) : 0ul);
  log.critical("unhandled exception {} at {}", code,
               record != nullptr ? frame_text(record->ExceptionAddress) : std::string("?"));
  const auto frames = stack_frames();
  log.critical("stack ({} frames):", frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) log.critical("  #{} {}", i, frames[i]);
  // The text goes out before the dump is tried, so it survives if dump writing fails in the
  // damaged process.
  logging::flush_all();
  if (g_logs_dir != nullptr) write_minidump(*g_logs_dir, exception);
  logging::flush_all();
  return EXCEPTION_EXECUTE_HANDLER;  // end the process, no error dialog
}

}  // namespace

std::vector<std::string> stack_frames() {
  void* addresses[kMaxFrames];
  // Zero frames are skipped, so the list begins in the reporting code itself; called from the
  // filter, its first entries are not the faulting function.
  const USHORT count = CaptureStackBackTrace(0, kMaxFrames, addresses, nullptr);
  std::vector<std::string> frames;
  for (USHORT i = 0; i < count; ++i) frames.push_back(frame_text(addresses[i]));
  return frames;
}

void install_system_handlers(const fs::path& logs_dir) {
  // A repeated call keeps the first folder.
  if (g_logs_dir == nullptr) g_logs_dir = new fs::path(logs_dir);
  SetUnhandledExceptionFilter(on_unhandled_exception);
}

void after_terminate_logged(const fs::path& logs_dir) {
  write_minidump(logs_dir, nullptr);
  logging::flush_all();
}

}  // namespace crash_log::detail
