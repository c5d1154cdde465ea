// SPDX-License-Identifier: MIT
// The virtual reader/encoder: one device served on the master side of a
// pseudo-terminal by a thread of its own. Open port_path() with MSR_InitComm.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device_state.h"
#include "faults.h"

namespace tavex::emulator {

// How long the line must stay quiet before the device gives up on an
// unfinished or bad frame (longer at slow paced rates: three byte times).
inline constexpr std::chrono::milliseconds quiet_period{50};

// How long a swipe() waits for an operation to be armed, for a host whose
// command is still on its way.
inline constexpr std::chrono::milliseconds swipe_grace{500};

struct Options {
  // When an armed card operation sees its swipe: this long after it was armed,
  // or, when empty, only on a call of VirtualDevice::swipe().
  std::optional<std::chrono::milliseconds> swipe_after = std::chrono::milliseconds(50);
  // Each byte sent or received takes its wire time at this rate (bits per
  // second, 10 bits a byte); 0 sends at the pty's own speed.
  unsigned pace_baud = 0;
  // A card file (JSON) loaded at start and saved after each change; empty for a
  // blank card kept in memory only. A file that does not exist yet starts a
  // blank card and is created at the first change.
  std::string card_file;
  // The answers to the model and firmware queries: a printable character, and
  // up to 8 printable characters (padded with spaces to 8).
  char model = '3';
  std::string firmware = "TVX 1.00";  // 8 characters
  // One decoded line per frame received and reply sent, on standard error.
  bool trace = false;
  // Where trace lines go instead of standard error (the stream must outlive
  // the device; only the device's thread writes to it).
  std::ostream* trace_stream = nullptr;
  // A fault to play; see faults.h.
  Fault fault = Fault::none;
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
  // An operation armed within swipe_grace after the call still sees it, so a
  // host's command on its way through the pty is not missed.
  void swipe();

  // Puts another card in the slot from now on, as if the card had been
  // swapped between two swipes; a card file, if any, is left as it was.
  void insert_card(const Card& card);

  // Waits until a card operation is armed, up to within; true when one is.
  bool wait_until_armed(std::chrono::milliseconds within);

  // A copy of the device's settings, LEDs, armed operation and card.
  DeviceState state() const;

  // Switches the fault played from the next reply on.
  void set_fault(Fault fault) noexcept;

  // False once the device stopped serving: after stop(), or after the line
  // was dropped.
  bool serving() const noexcept;

  // Stops serving; the destructor calls it too.
  void stop() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavex::emulator
