// SPDX-License-Identifier: MIT
// A virtual reader/encoder served on a ByteLink by a thread of its own: what
// every virtual device offers, whichever line it is on (VirtualDevice on a
// pty, InProcessDevice on a byte stream in the same process).
#pragma once

#include <chrono>
#include <memory>

#include "byte_link.h"
#include "device_options.h"
#include "device_state.h"
#include "faults.h"

namespace tavex::emulator {

class ServedDevice {
 public:
  virtual ~ServedDevice();  // stops serving, then closes the link
  ServedDevice(const ServedDevice&) = delete;
  ServedDevice& operator=(const ServedDevice&) = delete;

  // Swipes the card now, for an operation that is armed (no effect otherwise).
  // An operation armed within swipe_grace after the call still sees it, so a
  // host's command on its way through the link is not missed.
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

  // Stops serving and hangs the line up; the destructor calls it too.
  void stop() noexcept;

 protected:
  // Starts serving on link. Throws std::runtime_error with a message naming
  // the cause (bad options, a malformed card file) when it cannot.
  ServedDevice(Options options, std::unique_ptr<ByteLink> link);

  ByteLink& link() const noexcept { return *link_; }

 private:
  struct Loop;
  std::unique_ptr<ByteLink> link_;  // outlives the loop, which uses it
  std::unique_ptr<Loop> loop_;
};

}  // namespace tavex::emulator
