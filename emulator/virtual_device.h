// SPDX-License-Identifier: MIT
// The virtual reader/encoder: one device served on the master side of a
// pseudo-terminal by a thread of its own. Open port_path() with MSR_InitComm.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tavex::emulator {

struct Options {
  // When an armed card operation sees its swipe: this long after it was armed,
  // or, when empty, only on a call of VirtualDevice::swipe().
  std::optional<std::chrono::milliseconds> swipe_after = std::chrono::milliseconds(50);
  // Each byte sent or received takes its wire time at this rate (bits per
  // second, 10 bits a byte); 0 sends at the pty's own speed.
  unsigned pace_baud = 0;
  // A card file (JSON) loaded at start and saved after each change; empty for a
  // blank card kept in memory only.
  std::string card_file;
  // The answers to the model and firmware queries.
  char model = '3';
  std::string firmware = "TVX 1.00";  // 8 characters
  // One decoded line per frame received and reply sent, on standard error.
  bool trace = false;
};

class VirtualDevice {
 public:
  // Starts serving. Throws std::runtime_error with a message naming the cause
  // (no pty, a malformed card file) when it cannot.
  explicit VirtualDevice(Options options = {});
  ~VirtualDevice();  // stops the thread and closes the pty
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // The slave side of the pty, such as "/dev/pts/7".
  const std::string& port_path() const noexcept;

  // Swipes the card now, for an operation that is armed (no effect otherwise).
  void swipe();

  // Stops serving; the destructor calls it too.
  void stop() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavex::emulator
