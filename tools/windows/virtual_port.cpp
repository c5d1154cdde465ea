// SPDX-License-Identifier: MIT
// The virtual reader/encoder needs a pseudo-terminal or an in-process link;
// until the in-process one is built for Windows, --port virtual says so.
#include "virtual_port.h"

#include "tool_error.h"

namespace tavex::tool {

struct VirtualPort::Impl {
  std::string location;
};

VirtualPort::VirtualPort(const VirtualPortOptions&) {
  throw ToolError(ExitCode::failure,
                  "the virtual reader/encoder is not in this Windows build yet; give a COM port with --port");
}

VirtualPort::~VirtualPort() = default;

int VirtualPort::open(int, msr_device**) const { return MSR_LINK_ERROR; }

const std::string& VirtualPort::location() const noexcept { return impl_->location; }

}  // namespace tavex::tool
