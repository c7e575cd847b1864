// Linux: the distribution's name from os-release, the kernel from uname, and the version of the
// WebKitGTK library actually loaded (not the one the build saw).
#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <string>

#include "platform/system_info.h"

namespace platform {

namespace {

// PRETTY_NAME of os-release(5), unquoted; nothing when neither file names one.
std::string distribution_name() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) return value;
    }
  }
  return {};
}

}  // namespace

std::string os_description() {
  std::string kernel = "Linux";
  struct utsname names {};
  if (uname(&names) == 0) kernel = std::string(names.sysname) + " " + names.release;
  const std::string distribution = distribution_name();
  return distribution.empty() ? kernel : distribution + ", " + kernel;
}

std::string web_engine_description() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace platform
