// Named loggers: one per module, all writing through one shared sink to standard error and,
// once the program opens it, to the rotating log file. Tests add a capture sink.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace logging {

inline constexpr const char* LOG_FILE_NAME = "panel.log";
// The file starts anew past this size; the older ones are kept as panel.1.log … panel.3.log.
inline constexpr std::size_t LOG_FILE_BYTES = 1024 * 1024;
inline constexpr std::size_t LOG_FILES_KEPT = 3;
// "debug" here (any letter case) lets debug lines through to the file.
inline constexpr const char* LEVEL_VARIABLE = "KORVAN_PANEL_LOG_LEVEL";

// The logger named after a module ("api_client", "tray_service", ...), made on first use.
// Every line is passed to the sinks; standard error shows info and above, the file too, or debug
// and above when LEVEL_VARIABLE asks for it.
spdlog::logger& get(std::string_view module);

// Opens `logs_dir`/panel.log (creating the folder) for the rest of the process and writes
// `start_record` as the run's first line there, followed by the lines logged since the process
// started. Lines are appended in one write each, so two panels briefly alive at once never cut
// into each other's lines. A file that cannot be opened is reported on standard error; the
// program carries on without it.
void open_file(const std::filesystem::path& logs_dir, const std::string& start_record);
// The file now written, if any.
std::optional<std::filesystem::path> file_path();
// Stops writing the file (tests; the program keeps it until it ends); the next open writes the
// lines logged in between after its start record.
void close_file();

// Reads LEVEL_VARIABLE again (it is read once at the first logger otherwise).
void apply_level_from_environment();

// Flushes every module's logger (before the process ends).
void flush_all();

struct CapturedLine {
  std::string logger;
  spdlog::level::level_enum level;
  std::string text;
};

// Collects every line logged by any module while it lives.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<CapturedLine> lines() const;
  // True when some captured line's text contains `fragment`.
  bool contains(std::string_view fragment) const;
  // The whole capture as "logger level text" lines, for failure messages.
  std::string dump() const;

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace logging
