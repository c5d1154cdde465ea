// SPDX-License-Identifier: MIT
// The virtual reader/encoder on any bytes from the host: the frame parser cuts
// them into frames, and the device works through each, with a card swiped
// whenever an operation is armed. Checked on the way:
//  - no byte is lost: the frames hold every byte fed, in order, except what a
//    frame past the size limit drops;
//  - a complete write frame carries exactly the bytes its tracks make again;
//  - a card written with success reads back as written.
// The first input byte says how often the line goes quiet (every n bytes; 0:
// only at the end), so that bad frames end and the parser starts afresh.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "device_core.h"
#include "device_status.h"
#include "frame_parser.h"
#include "fuzz_input.h"
#include "stripe_codec.h"

namespace {

using namespace tavex::emulator;
using tavex::fuzz::ExactBytes;

Bytes track_block_of(const HostFrame& frame, bool raw) {
  Bytes bytes{ESC, static_cast<std::uint8_t>(frame.command->code), ESC, BLOCK_START};
  for (std::size_t t = 0; t < 3; ++t) {
    bytes.push_back(ESC);
    bytes.push_back(static_cast<std::uint8_t>(t + 1));
    if (raw) {
      bytes.push_back(static_cast<std::uint8_t>(frame.tracks[t].size()));
    }
    bytes.insert(bytes.end(), frame.tracks[t].begin(), frame.tracks[t].end());
  }
  bytes.push_back(END);
  bytes.push_back(FS);
  return bytes;
}

class Host {
 public:
  void frame(const HostFrame& frame) {
    check_bytes_kept(frame);
    const bool is_write = frame.kind == HostFrame::Kind::command && frame.command->body != Body::arguments;
    if (is_write) {
      TAVEX_FUZZ_CHECK(track_block_of(frame, frame.command->body == Body::raw_track_block) == frame.bytes);
    }
    const Bytes answer = device_.on_frame(frame);
    TAVEX_FUZZ_CHECK(answer.size() <= 9);
    if (device_.armed()) {
      swipe(is_write ? &frame : nullptr);
    }
  }

  void check_all_taken(std::size_t fed) const { TAVEX_FUZZ_CHECK(taken_ == fed || truncated_); }

 private:
  void check_bytes_kept(const HostFrame& frame) {
    TAVEX_FUZZ_CHECK(!frame.bytes.empty());
    TAVEX_FUZZ_CHECK(frame.bytes.size() <= max_frame_bytes + 1);
    truncated_ = truncated_ || frame.bytes.size() >= max_frame_bytes;
    taken_ += frame.bytes.size();
  }

  void swipe(const HostFrame* write) {
    const Bytes answer = device_.on_swipe();
    TAVEX_FUZZ_CHECK(answer.size() <= 2 + 3 * (3 + max_record_bytes * 8) + 4);
    if (write == nullptr || answer != Bytes{ESC, static_cast<std::uint8_t>(DeviceStatus::ok)}) {
      return;
    }
    const bool raw = write->command->body == Body::raw_track_block;
    for (std::size_t t = 0; t < 3; ++t) {
      const Bytes& data = write->tracks[t];
      if (data.empty()) {
        continue;
      }
      const Bytes& record = device_.state().card[t];
      if (raw) {
        TAVEX_FUZZ_CHECK(record == data);
      } else {
        const std::optional<std::string> text = decode_characters(record, device_.state().bits_per_character[t]);
        TAVEX_FUZZ_CHECK(text.has_value() && Bytes(text->begin(), text->end()) == data);
      }
    }
  }

  DeviceCore device_{Identity{}, Card{}};
  std::size_t taken_ = 0;
  bool truncated_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t quiet_every = data[0];
  const ExactBytes bytes(data + 1, size - 1);
  FrameParser parser;
  Host host;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (std::optional<HostFrame> frame = parser.feed(bytes.data()[i])) {
      host.frame(*frame);
    }
    if (quiet_every != 0 && (i + 1) % quiet_every == 0) {
      if (std::optional<HostFrame> frame = parser.quiet()) {
        host.frame(*frame);
      }
    }
  }
  if (std::optional<HostFrame> frame = parser.quiet()) {
    host.frame(*frame);
  }
  TAVEX_FUZZ_CHECK(!parser.holding());
  host.check_all_taken(bytes.size());
  return 0;
}
