// The facts of this run that a report needs (version, build kind, system, web engine, data
// folder), the start record made of them, and where the log file lives.
#pragma once

#include <filesystem>
#include <string>

#include "support/values.h"

namespace run_facts {

inline constexpr const char* LOGS_DIR_NAME = "logs";

struct Facts {
  std::string version;
  std::string build_kind;  // "source", "folder" or "single file"
  std::string os;
  std::string web_engine;
  std::filesystem::path data_folder;
};

// Looks everything up afresh (the data folder is created).
Facts collect();

// "source" (a source run), "single file" or "folder" (the packaged forms).
std::string build_kind();

// The log file's folder: `logs` in the data folder (not created here).
std::filesystem::path logs_dir();

// The run's first line in the log file.
std::string start_record(const Facts& facts);

// The facts for the page: version, build_kind, os, web_engine, data_folder.
Json to_json(const Facts& facts);

}  // namespace run_facts
