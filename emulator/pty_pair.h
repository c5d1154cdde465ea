// SPDX-License-Identifier: MIT
// A pseudo-terminal whose master side the device serves. The device keeps a
// descriptor of the slave side open itself, so that the terminal lives (and
// keeps its settings) while no host has it open, and sets it raw before any
// host opens it, so that nothing the device sends is echoed or edited.
#pragma once

#include <string>

namespace tavex::emulator {

class PtyPair {
 public:
  // Throws std::runtime_error naming the step that failed.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const noexcept { return master_; }
  const std::string& slave_path() const noexcept { return slave_path_; }

  // Closes both sides: the host's next read or write on the slave fails, as
  // on a line that was unplugged.
  void hang_up() noexcept;

 private:
  int master_ = -1;  // non-blocking
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace tavex::emulator
