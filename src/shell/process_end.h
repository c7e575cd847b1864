// Ending the process as the program documents it: background threads may still run, so no
// static destructor runs to race them.
#pragma once

namespace process_end {

// Removes this run's own folders (the tray icon's, the single-file build's runtime folder),
// flushes the logs and the standard streams, and ends the process with `code` at once.
[[noreturn]] void end_now(int code);

}  // namespace process_end
