// SPDX-License-Identifier: MIT
// The virtual reader/encoder on a pseudo-terminal, served by a thread of the
// emulator's; the library opens the pty's path as it opens a serial port.
#include "virtual_port.h"

#include <exception>

#include "tool_error.h"
#include "virtual_device.h"

namespace tavex::tool {

struct VirtualPort::Impl {
  explicit Impl(const emulator::Options& options) : device(options) {}
  emulator::VirtualDevice device;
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
  return msr_open(impl_->device.port_path().c_str(), baud, device);
}

const std::string& VirtualPort::location() const noexcept { return impl_->device.port_path(); }

}  // namespace tavex::tool
