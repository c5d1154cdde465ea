// SPDX-License-Identifier: MIT
// --verbose on a real port. The library logs nothing, so the tool puts itself
// on the line: it opens the real port, hands the library a pseudo-terminal
// instead, and a thread forwards every byte between the two as it arrives,
// printing each frame sent and each reply received in hex on standard error
// ("host> 1B 74", "device< 1B 33 30"), the format of the virtual device's trace.
// Where the platform has no pseudo-terminals (Windows), the constructor
// refuses with words that say so.
#pragma once

#include <memory>
#include <string>

namespace tavex::tool {

class FrameRelay {
 public:
  // Opens path for exclusive use (an advisory lock and TIOCEXCL, as the library
  // does), raw 8N1 at baud bit/s, and starts forwarding. Throws ToolError:
  // link, with the cause, when the port cannot be opened or configured; usage
  // where the platform cannot relay.
  FrameRelay(const std::string& path, int baud);
  // Stops the thread and closes the real port.
  ~FrameRelay();
  FrameRelay(const FrameRelay&) = delete;
  FrameRelay& operator=(const FrameRelay&) = delete;

  // The pseudo-terminal that the library opens in place of the real port.
  const std::string& library_port() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavex::tool
