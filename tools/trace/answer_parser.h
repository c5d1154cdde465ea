// SPDX-License-Identifier: MIT
// Reads a card operation's answer byte by byte as the application's poll
// will: the track block of a read, the counted sections of a raw read, or the
// ESC and status of a write, an erase or a sensor test. It stops at the first
// byte that the poll would reject, saying why.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "card_data.h"

namespace tavex::trace {

enum class AnswerLayout { track_block, raw_track_block, status };

class AnswerParser {
 public:
  enum class State { more, done, broken };

  explicit AnswerParser(AnswerLayout layout) : layout_(layout) {}

  // Takes the next byte of the answer; call only while state() is more.
  State feed(std::uint8_t byte);

  State state() const noexcept { return state_; }
  bool started() const noexcept { return position_ > 0; }

  // The tracks whose section arrived (raw: in the order they came).
  struct Track {
    int number = 0;
    Bytes data;
  };
  const std::vector<Track>& tracks() const noexcept { return tracks_; }
  std::optional<std::uint8_t> status() const noexcept { return status_; }
  // Where track data sat among the bytes fed, [begin, end).
  const std::vector<std::pair<std::size_t, std::size_t>>& card_ranges() const noexcept { return ranges_; }
  // What broke the layout, once state() is broken.
  const std::string& problem() const noexcept { return problem_; }
  // What the poll is still waiting for, while state() is more.
  std::string waiting_for() const;

 private:
  State feed_characters(std::uint8_t byte);
  State feed_raw(std::uint8_t byte);
  State feed_status(std::uint8_t byte);
  State expect(std::uint8_t byte, std::uint8_t wanted, const char* what);
  State fail(std::string problem);
  void add_data(std::uint8_t byte);
  void open_track(int number);
  State open_track_if(State state, int number);

  AnswerLayout layout_;
  State state_ = State::more;
  unsigned phase_ = 0;
  std::size_t position_ = 0;   // bytes fed so far
  std::size_t remaining_ = 0;  // data bytes left in a raw section
  std::vector<Track> tracks_;
  std::optional<std::uint8_t> status_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
  std::string problem_;
};

}  // namespace tavex::trace
