// The Linux mechanism behind one panel per session (platform::PanelInstance): a lock that the
// kernel releases when its holder ends (so a killed primary never blocks the next start), and a
// local socket on which the primary takes requests to bring its window forward.
#pragma once

#include <functional>
#include <string>

#include "platform/service.h"

namespace platform {

class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;

  // Takes the session's lock `name` when it is free; the process then holds it for its whole
  // life. Throws std::runtime_error with a clear text when there is no lock to take.
  virtual bool try_lock(const std::string& name) = 0;
  // The primary (the lock's holder) takes requests from now on: `bring_forward` runs on a thread
  // of the channel for each one and answers whether the window came forward. Nothing happens in
  // a process that holds no lock.
  virtual void serve(std::function<bool()> bring_forward) = 0;
  // Asks the primary of `name` to bring its window forward; true when it answered that it did.
  virtual bool ask_primary(const std::string& name) = 0;
};

template <>
InstanceChannel& make_default<InstanceChannel>();

inline InstanceChannel& instance_channel() {
  return get<InstanceChannel>();
}

}  // namespace platform
