// SPDX-License-Identifier: MIT
// The device's inner working, without any input or output: it takes the
// host's frames and the swipes of the card, changes its state and says what
// to answer. The virtual device feeds it from the pty and sends its answers.
#pragma once

#include <functional>
#include <string>

#include "device_state.h"
#include "frame_parser.h"

namespace tavex::emulator {

struct Identity {
  char model = '3';
  std::string firmware = "TVX 1.00";  // exactly 8 characters
};

class DeviceCore {
 public:
  // Called after each change of the card; returns an empty string when the
  // card was kept, else what went wrong (the change is then undone).
  using KeepCard = std::function<std::string(const Card&)>;

  DeviceCore(Identity identity, Card card, KeepCard keep = {});

  // A frame from the host: the bytes to answer now (possibly none).
  Bytes on_frame(const HostFrame& frame);

  // The card is swiped: the answer of the armed operation, which ends; none
  // when nothing is armed.
  Bytes on_swipe();

  // Another card is put in the slot (for tests: the card changed between two
  // swipes); it is not kept by KeepCard.
  void insert_card(Card card) { state_.card = std::move(card); }

  // Ends the armed operation without an answer.
  void cancel() noexcept { state_.armed = Armed::nothing; }

  bool armed() const noexcept { return state_.armed != Armed::nothing; }
  const DeviceState& state() const noexcept { return state_; }

  // What went wrong the last time the card could not be kept; empty otherwise.
  const std::string& keep_error() const noexcept { return keep_error_; }

 private:
  Bytes on_command(const HostFrame& frame);
  Bytes arm_write(const HostFrame& frame, bool raw);
  Bytes select_bpi(std::uint8_t selection);
  Bytes set_bpc(const Bytes& arguments);
  Bytes read_answer() const;
  Bytes raw_read_answer() const;
  Bytes change_card(const Card& changed);
  std::size_t leading_zeros(std::size_t track) const noexcept;

  Identity identity_;
  DeviceState state_;
  KeepCard keep_;
  std::string keep_error_;
  std::array<Bytes, 3> pending_records_;  // what an armed write records
  std::uint8_t pending_erase_ = 0;        // the tracks an armed erase clears
};

}  // namespace tavex::emulator
