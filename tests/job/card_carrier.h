// SPDX-License-Identifier: MIT
// The operator of a test of a shared job, for the cards whose write was cut
// off. A virtual encoder has one card in its slot, which its next row
// writes over; a real operator takes such a card out and sets it aside, and
// when a station asks for it to be swiped (its row uncertain, checked by a
// read), carries it there, to the same encoder or to another station's. So
// here: when a station's encoders stop (the station died, or the database
// went away), the card in each encoder that had a row armed is copied aside
// from its card file; and when a station claims such a row anew to check
// it (its own station started again, or another), the card set aside is put
// in the slot of the encoder that claimed it (its card file replaced, which
// the emulator takes at the swipe). The operator swipes every card: each
// encoder's emulator runs with --swipe-on-enter, and swipes a swipe delay
// after an operation is armed (a frame from the host first ends the
// operation unswiped); before the swipe of a read, the card of the row
// checked there is put in, so no swipe can come before its card.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct pg_conn;

namespace tavex::test {

class EmulatorProcess;

class CardCarrier {
 public:
  struct Encoder {
    EmulatorProcess* device;  // run with EmulatorProcess::on_enter
    std::string card_file;    // its --card
  };
  CardCarrier(std::string url, std::string job, std::vector<Encoder> encoders, std::chrono::milliseconds swipe_after);
  ~CardCarrier();
  CardCarrier(const CardCarrier&) = delete;
  CardCarrier& operator=(const CardCarrier&) = delete;

  // The rows armed now (at this station; at every one when empty), with the
  // claims they are armed under; false when the database cannot be read.
  bool note_armed(const std::string& station = {});
  // The encoders of the rows noted have stopped: the card in each is set
  // aside for its row.
  void set_aside_noted();
  // Cards carried to an encoder for a row taken over, so far.
  std::size_t carried() const;

 private:
  struct Armed {
    std::string encoder;
    std::string claim;
  };
  struct Aside {
    std::string card;   // the card file's text
    std::string claim;  // the claim it was armed under
  };
  // An encoder's operation armed and not swiped yet.
  struct ArmedOperation {
    std::chrono::steady_clock::time_point due;
    bool read = false;
  };
  void watch(const std::stop_token& stop);
  // Follows an encoder's trace from `seen` on: the operation armed now, if any.
  void follow(std::size_t index, std::size_t& seen, std::optional<ArmedOperation>& armed) const;
  void carry_to(const Encoder& encoder, pg_conn*& db);

  std::string url_;
  std::string job_;
  std::vector<Encoder> encoders_;
  std::chrono::milliseconds swipe_after_;
  mutable std::mutex mutex_;
  std::map<std::size_t, Armed> noted_;
  std::map<std::size_t, Aside> aside_;
  std::size_t carried_ = 0;
  std::jthread watcher_;  // last: it uses the members above
};

}  // namespace tavex::test
