#include "shell/single_instance.h"

#include "platform/os.h"

namespace single_instance {

bool acquire_single_instance() {
  platform::Os& os = platform::os();
  if (!os.is_windows()) return true;
  const platform::Handle handle = os.create_mutex(MUTEX_NAME);
  if (handle == 0) return true;  // no mutex: run as primary without one
  if (os.last_error() == platform::kErrorAlreadyExists) {
    os.close_handle(handle);
    return false;
  }
  // The handle stays open until the process ends; the system then releases the mutex.
  return true;
}

}  // namespace single_instance
