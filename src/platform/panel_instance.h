// One running panel per user session. Windows: a named mutex that the primary creates and keeps
// open for its whole life; a second start ends with a box saying the panel already runs. Linux:
// a session lock that the kernel releases with its holder, and a channel on which a second start
// asks the primary to bring its window forward.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/instance_channel.h"
#include "platform/service.h"

namespace platform {

inline constexpr const char* kPanelMutexName = "Global\\KORVAN.TavroVeltrin.Panel";
inline constexpr const char* kPanelLockName = "korvan-tavro-veltrin";

// How long a second start waits for a primary that is still starting (not answering yet) or
// ending (still holding the lock), and how often it tries again meanwhile.
inline constexpr std::chrono::seconds kHandOverLimit{20};
inline constexpr std::chrono::milliseconds kHandOverRetry{200};

class PanelInstance {
 public:
  virtual ~PanelInstance() = default;
  // True when this process is the primary one and may run the panel. On Linux a process that
  // finds the lock taken asks the running panel to come forward and answers false once it has;
  // a primary that ends meanwhile leaves the lock to this process, which then answers true.
  virtual bool acquire() = 0;
  // The primary takes second starts' requests from now on; `bring_forward` answers whether the
  // window came forward (false while the panel is quitting). Any thread.
  virtual void serve_second_starts(std::function<bool()> bring_forward) = 0;
  // Tells the user of a second start that the panel already runs: a box on Windows (a box that
  // cannot be shown is passed over); nothing on Linux, where the running panel came forward.
  virtual void tell_second_start(const std::string& text, const std::string& caption) = 0;
  // The primary gives its claim up before it ends, so a panel it starts itself is the primary
  // at once (Windows: the mutex's handle is closed). Nothing where the claim ends with the process.
  virtual void release() {}
};

template <>
PanelInstance& make_default<PanelInstance>();

inline PanelInstance& panel_instance() {
  return get<PanelInstance>();
}

// The Windows way, written on the Os facility (so it also runs on the simulated Os).
PanelInstance& named_mutex_panel_instance();

// The Linux way, on the session lock and channel that `channel` gives at each use.
std::unique_ptr<PanelInstance> make_session_lock_panel_instance(
    std::function<InstanceChannel&()> channel);

}  // namespace platform
