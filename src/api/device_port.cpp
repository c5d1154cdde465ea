// SPDX-License-Identifier: MIT
// The handle exports that make and end devices (on a serial port or on a
// caller's byte stream), and the error number of a device's last link
// failure.
#include <new>

#include "api/device.h"
#include "link/transport.h"
#include "tavexmsr_device.h"

namespace {

using tavex::link::open_errors;
using tavex::link::set_thread_error;

// A failed open's result, with its cause left in the thread's error number.
int open_failed(int result, int os_error) noexcept {
  set_thread_error(os_error);
  return result;
}

}  // namespace

extern "C" {

MSR_API int MSR_CALL msr_open(const char* port, int baud, msr_device** device) {
  if (device == nullptr) {
    return open_failed(MSR_PARAM_ERROR, open_errors.invalid_argument);
  }
  *device = nullptr;
  if (port == nullptr) {
    return open_failed(MSR_PARAM_ERROR, open_errors.invalid_argument);
  }
  // The device's one allocation; the port record and its wake-up descriptor
  // live inside it.
  msr_device* made = new (std::nothrow) msr_device();
  if (made == nullptr) {
    return open_failed(MSR_LINK_ERROR, open_errors.no_memory);
  }
  // A port that opened but could not be configured is closed again: a device
  // exists only for a port that is open and configured. The cause outlives
  // the device in the thread's error number, set after the closing calls.
  if (!tavex::link::open(made->port, port, baud)) {
    const int cause = tavex::link::last_os_error(made->port);
    delete made;
    return open_failed(MSR_LINK_ERROR, cause);
  }
  *device = made;
  return MSR_SUCCESS;
}

MSR_API int MSR_CALL msr_open_stream(const msr_stream* stream, int baud, msr_device** device) {
  if (device == nullptr) {
    return open_failed(MSR_PARAM_ERROR, open_errors.invalid_argument);
  }
  *device = nullptr;
  if (stream == nullptr || stream->write == nullptr || stream->read == nullptr || stream->wait == nullptr ||
      stream->wake == nullptr || baud <= 0) {
    return open_failed(MSR_PARAM_ERROR, open_errors.invalid_argument);
  }
  // The device's one allocation, as msr_open's; the stream's state lives in
  // its port record. Without it the stream is not used, close included.
  msr_device* made = new (std::nothrow) msr_device();
  if (made == nullptr) {
    return open_failed(MSR_LINK_ERROR, open_errors.no_memory);
  }
  tavex::link::open_stream(made->port, *stream, baud);
  *device = made;
  return MSR_SUCCESS;
}

MSR_API void MSR_CALL msr_close(msr_device* device) { delete device; }

MSR_API int MSR_CALL msr_last_os_error(const msr_device* device) {
  if (device == nullptr) {
    return 0;
  }
  // Without the lock, so that it answers at once even while another thread
  // waits on the device.
  return tavex::link::last_os_error(device->port);
}

}  // extern "C"
