// SPDX-License-Identifier: MIT
#include <new>

#include "api/device.h"

namespace tavex::api {

msr_device& default_device() noexcept {
  // Static storage, built once (the first call from any thread) and never
  // destroyed: no allocation, and no destructor at exit that would close the
  // port under an application still using it from another thread.
  alignas(msr_device) static unsigned char storage[sizeof(msr_device)];
  static msr_device* const device = new (storage) msr_device();
  return *device;
}

}  // namespace tavex::api
