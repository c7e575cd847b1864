// One running panel per user session. On Windows a named mutex that the primary process creates
// and keeps open for its whole life; elsewhere a session lock that the kernel releases with its
// holder, and a channel on which a second start asks the primary to bring its window forward.
#pragma once

#include <chrono>
#include <functional>

namespace single_instance {

inline constexpr const char* MUTEX_NAME = "Global\\KORVAN.TavroVeltrin.Panel";
inline constexpr const char* LOCK_NAME = "korvan-tavro-veltrin";

// How long a second start waits for a primary that is still starting (not answering yet) or
// ending (still holding the lock), and how often it tries again meanwhile.
inline constexpr std::chrono::seconds HAND_OVER_LIMIT{20};
inline constexpr std::chrono::milliseconds HAND_OVER_RETRY{200};

// True when this process is the primary one and may run the panel. Off Windows, a process that
// finds the lock taken asks the running panel to come forward and answers false once it has; a
// primary that ends meanwhile leaves the lock to this process, which then answers true.
bool acquire_single_instance();

// The primary takes second starts' requests from now on; `bring_forward` answers whether the
// window came forward (false while the panel is quitting). Any thread; off Windows only.
void serve_second_starts(std::function<bool()> bring_forward);

}  // namespace single_instance
