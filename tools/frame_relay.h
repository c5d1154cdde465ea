// SPDX-License-Identifier: MIT
// --verbose on a real port. The library logs nothing, so the tool puts itself
// on the line: it opens the real port, hands the library a pseudo-terminal
// instead, and a thread forwards every byte between the two as it arrives,
// printing each frame sent and each reply received in hex on standard error
// ("host> 1B 74", "device< 1B 33 30"), the format of the virtual device's trace.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "pty_pair.h"

namespace tavex::tool {

class FrameRelay {
 public:
  // Opens path for exclusive use (an advisory lock and TIOCEXCL, as the library
  // does), raw 8N1 at baud bit/s, and starts forwarding. Throws ToolError:
  // link, with the cause, when the port cannot be opened or configured.
  FrameRelay(const std::string& path, int baud);
  // Stops the thread and closes the real port.
  ~FrameRelay();
  FrameRelay(const FrameRelay&) = delete;
  FrameRelay& operator=(const FrameRelay&) = delete;

  // The pseudo-terminal that the library opens in place of the real port.
  const std::string& library_port() const noexcept { return pty_.slave_path(); }

 private:
  void forward();

  int device_ = -1;
  int stop_pipe_[2] = {-1, -1};
  common::PtyPair pty_;
  std::thread thread_;
};

}  // namespace tavex::tool
