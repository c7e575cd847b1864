// The state files' line end on Windows, as the system's own text files have it.
#include "support/json_file.h"

std::string_view json_file::line_end() {
  return "\r\n";
}
