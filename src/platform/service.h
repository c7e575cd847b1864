// The process holds one instance of each platform facility. The Linux implementation is made on
// first use; tests swap in a double for the life of a platform::Override.
#pragma once

#include <atomic>

namespace platform {

// Specialised by each facility's Linux implementation (declared in the facility's header).
template <class Facility>
Facility& make_default();

template <class Facility>
struct Slot {
  static inline std::atomic<Facility*> current{nullptr};
};

template <class Facility>
Facility& get() {
  if (Facility* overridden = Slot<Facility>::current.load()) return *overridden;
  // Made once and never destroyed: detached threads may use it until the process ends.
  static Facility& fallback = make_default<Facility>();
  return fallback;
}

// Installs `facility` as the process's instance until destroyed, then restores the previous one.
template <class Facility>
class Override {
 public:
  explicit Override(Facility& facility) : previous_(Slot<Facility>::current.exchange(&facility)) {}
  ~Override() { Slot<Facility>::current.store(previous_); }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  Facility* previous_;
};

}  // namespace platform
