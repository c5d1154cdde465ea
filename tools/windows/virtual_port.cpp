// SPDX-License-Identifier: MIT
// Windows has no pseudo-terminals: the virtual reader/encoder runs in this
// process, served by a thread of its own on an in-process link, and the
// library opens it as a device on a byte stream (msr_open_stream).
#include "virtual_port.h"

#include <exception>

#include "in_process_device.h"
#include "tool_error.h"

namespace tavex::tool {

struct VirtualPort::Impl {
  explicit Impl(const emulator::Options& options) : device(options) {}
  emulator::InProcessDevice device;
  std::string location = "virtual (in this process)";
};

VirtualPort::VirtualPort(const VirtualPortOptions& options) {
  emulator::Options device_options;
  device_options.swipe_after = options.swipe_after;
  device_options.trace = options.trace;
  device_options.card_file = options.card_file;
  try {
    impl_ = std::make_unique<Impl>(device_options);
  } catch (const std::exception& error) {
    throw ToolError(ExitCode::failure, std::string("the virtual reader/encoder could not start: ") + error.what());
  }
}

VirtualPort::~VirtualPort() = default;

int VirtualPort::open(int baud, msr_device** device) const {
  const msr_stream stream = impl_->device.stream();
  return msr_open_stream(&stream, baud, device);
}

const std::string& VirtualPort::location() const noexcept { return impl_->location; }

}  // namespace tavex::tool
