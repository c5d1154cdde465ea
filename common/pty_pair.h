// SPDX-License-Identifier: MIT
// A pseudo-terminal for a program that plays a device on its master side (the
// virtual reader/encoder, the tests' scripted peer). The pair keeps a
// descriptor of the slave side open itself, so that the terminal lives (and
// keeps its settings) while no host has it open, and sets it raw before any
// host opens it, so that nothing sent to the host is echoed or edited.
#pragma once

#include <string>

namespace tavex::common {

class PtyPair {
 public:
  enum class Master { blocking, non_blocking };

  // Throws std::runtime_error naming the step that failed.
  explicit PtyPair(Master mode = Master::non_blocking);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const noexcept { return master_; }
  int slave() const noexcept { return slave_; }  // the pair's own, non-blocking
  const std::string& slave_path() const noexcept { return slave_path_; }

  // Closes both sides: the host's next read or write on the slave fails, as
  // on a line that was unplugged.
  void hang_up() noexcept;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace tavex::common
