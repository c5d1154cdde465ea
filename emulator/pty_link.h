// SPDX-License-Identifier: MIT
// The device's end of a pseudo-terminal (POSIX only): it reads and writes the
// master side, and sleeps in ppoll() on it and on a wake-up pipe. The host
// opens the slave side, slave_path(), as a serial port.
#pragma once

#include <string>

#include "byte_link.h"
#include "pty_pair.h"

namespace tavex::emulator {

class PtyLink final : public ByteLink {
 public:
  // Throws std::runtime_error naming the step that failed.
  PtyLink();
  ~PtyLink() override;
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  // The slave side, such as "/dev/pts/7".
  const std::string& slave_path() const noexcept { return pty_.slave_path(); }

  std::size_t read(std::span<std::uint8_t> buffer) noexcept override;
  std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) noexcept override;
  void wait(std::optional<Clock::time_point> until, bool for_room) noexcept override;
  void wake() noexcept override;
  void hang_up() noexcept override;

 private:
  common::PtyPair pty_;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace tavex::emulator
