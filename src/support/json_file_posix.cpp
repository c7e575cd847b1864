// The state files' line end on Linux.
#include "support/json_file.h"

std::string_view json_file::line_end() {
  return "\n";
}
