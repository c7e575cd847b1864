// One running panel per user session, told apart by a named mutex that the primary process
// creates and keeps open for its whole life.
#pragma once

namespace single_instance {

inline constexpr const char* MUTEX_NAME = "Global\\KORVAN.TavroVeltrin.Panel";

// True when this process is the primary one and may run the panel.
bool acquire_single_instance();

}  // namespace single_instance
