// SPDX-License-Identifier: MIT
#include "card_operations.h"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "device_calls.h"
#include "swipe_wait.h"
#include "track_checks.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

using TrackBuffer = std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>;

Bytes counted_bytes(const TrackBuffer& buffer) { return Bytes(buffer.begin() + 1, buffer.begin() + 1 + buffer[0]); }

Bytes text_bytes(const std::array<char, MSR_TRACK_BUFFER_SIZE>& buffer) {
  // After a complete parse each buffer holds a NUL; the bound keeps a partial one in.
  const std::size_t length = strnlen(buffer.data(), buffer.size());
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

std::size_t total_length(const TrackSet& tracks) {
  return tracks.tracks[0].size() + tracks.tracks[1].size() + tracks.tracks[2].size();
}

std::string too_long_text(const TrackSet& tracks) {
  return "the three tracks hold " + std::to_string(total_length(tracks)) +
         " characters together, more than one write frame carries (" + std::to_string(MSR_MAX_WRITE_CHARACTERS) + ")";
}

std::uint8_t write_text(msr_device* device, const TrackSet& tracks, std::chrono::milliseconds timeout) {
  check_character_tracks(tracks, batch::framing_only());
  std::array<std::string, 3> text;
  for (std::size_t index = 0; index < text.size(); ++index) {
    text[index].assign(tracks.tracks[index].begin(), tracks.tracks[index].end());
  }
  const auto operation = [&](int timeout_ms) {
    return msr_write_card(device, timeout_ms, text[0].c_str(), text[1].c_str(), text[2].c_str());
  };
  return run_card_operation(device, operation, {timeout, "write", too_long_text(tracks)});
}

std::uint8_t write_raw(msr_device* device, const TrackSet& tracks, std::chrono::milliseconds timeout) {
  std::array<TrackBuffer, 3> buffers{};
  for (std::size_t index = 0; index < buffers.size(); ++index) {
    const Bytes& bytes = tracks.tracks[index];
    check_raw_track_size(bytes, index + 1);
    buffers[index][0] = static_cast<unsigned char>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffers[index].begin() + 1);
  }
  const auto operation = [&](int timeout_ms) {
    return msr_raw_write_card(device, timeout_ms, buffers[0].data(), buffers[1].data(), buffers[2].data());
  };
  const std::string refused = "the three tracks hold " + std::to_string(total_length(tracks)) +
                              " bytes together (trailing zero bytes aside), more than one raw write frame carries (" +
                              std::to_string(MSR_MAX_RAW_WRITE_BYTES) + ")";
  return run_card_operation(device, operation, {timeout, "write", refused});
}

}  // namespace

void check_raw_track_size(const Bytes& bytes, std::size_t track) {
  // The count byte of a counted buffer bounds a track.
  if (bytes.size() > MSR_TRACK_BUFFER_SIZE - 1) {
    throw ToolError(ExitCode::usage, "track " + std::to_string(track) + " holds " + std::to_string(bytes.size()) +
                                         " bytes; a raw track holds at most 255");
  }
}

void check_character_tracks(const TrackSet& tracks, const batch::CharacterRules& rules) {
  const auto text = [&](std::size_t index) {
    const Bytes& bytes = tracks.tracks[index];
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  if (const std::optional<std::string> problem = batch::character_write_problem(
          {text(0), text(1), text(2)}, "write the bytes as they are with --raw", rules)) {
    throw ToolError(ExitCode::usage, *problem);
  }
}

void check_something_to_write(const TrackSet& tracks) {
  if (total_length(tracks) == 0) {
    throw ToolError(ExitCode::usage,
                    "all three tracks are empty: there is nothing to write (to clear tracks, erase them)");
  }
}

TrackSet read_card(msr_device* device, TrackSet::Mode mode, std::chrono::milliseconds timeout) {
  TrackSet set;
  set.mode = mode;
  if (mode == TrackSet::Mode::characters) {
    std::array<std::array<char, MSR_TRACK_BUFFER_SIZE>, 3> buffers{};
    const auto operation = [&](int timeout_ms) {
      return msr_read_card(device, timeout_ms, buffers[0].data(), buffers[1].data(), buffers[2].data());
    };
    set.status = run_card_operation(device, operation, {timeout, "read"});
    for (std::size_t index = 0; index < buffers.size(); ++index) set.tracks[index] = text_bytes(buffers[index]);
  } else {
    // A track whose section does not arrive keeps its buffer: count 0, empty.
    std::array<TrackBuffer, 3> buffers{};
    const auto operation = [&](int timeout_ms) {
      return msr_raw_read_card(device, timeout_ms, buffers[0].data(), buffers[1].data(), buffers[2].data());
    };
    set.status = run_card_operation(device, operation, {timeout, "read"});
    for (std::size_t index = 0; index < buffers.size(); ++index) set.tracks[index] = counted_bytes(buffers[index]);
  }
  return set;
}

std::uint8_t write_card(msr_device* device, const TrackSet& tracks, std::chrono::milliseconds timeout) {
  check_something_to_write(tracks);
  return tracks.mode == TrackSet::Mode::characters ? write_text(device, tracks, timeout)
                                                   : write_raw(device, tracks, timeout);
}

std::uint8_t erase_card(msr_device* device, int selection, std::chrono::milliseconds timeout) {
  const auto operation = [&](int timeout_ms) { return msr_erase_card(device, timeout_ms, selection); };
  return run_card_operation(device, operation, {timeout, "erase"});
}

// The sensor test answers once a card has passed the read head, with the
// answer a write or an erase gives; the library has no one-call form of it, so
// this is that form: arm, wait, collect, and cancel when no answer comes.
std::uint8_t sensor_test_card(msr_device* device, std::chrono::milliseconds timeout) {
  const auto operation = [device](int timeout_ms) {
    const int armed = msr_sensor_test(device);
    if (armed != MSR_CMD_OK) return armed;
    const int waited = msr_wait_answer(device, timeout_ms);
    if (waited == 1) return msr_get_write_erase_status(device);
    if (waited == MSR_NO_DATA || waited == MSR_INTERRUPTED) msr_do_cancel(device);
    return waited;
  };
  return run_card_operation(device, operation, {timeout, "test"});
}

}  // namespace tavex::tool
