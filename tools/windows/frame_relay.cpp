// SPDX-License-Identifier: MIT
// Windows has no pseudo-terminals to hand the library in place of the port,
// so --verbose on a real port says so instead of running without its trace.
#include "frame_relay.h"

#include "tool_error.h"

namespace tavex::tool {

struct FrameRelay::Impl {
  std::string unused;
};

FrameRelay::FrameRelay(const std::string&, int) {
  throw ToolError(ExitCode::usage,
                  "--verbose on a serial port is not available on Windows: the tool prints the frames by putting "
                  "a pseudo-terminal between the library and the port, and Windows has none (with --port virtual, "
                  "--verbose prints the virtual device's frames)");
}

FrameRelay::~FrameRelay() = default;

const std::string& FrameRelay::library_port() const noexcept { return impl_->unused; }

}  // namespace tavex::tool
