// SPDX-License-Identifier: MIT
#include "device_core.h"

#include <utility>

#include "device_status.h"
#include "stripe_codec.h"

namespace tavex::emulator {

namespace {

Bytes status_reply(DeviceStatus status) { return {ESC, static_cast<std::uint8_t>(status)}; }

constexpr std::uint8_t ok_byte = static_cast<std::uint8_t>(DeviceStatus::ok);

// Erase selection: bit 0 track 1, bit 1 track 2, bit 2 track 3.
constexpr std::uint8_t all_tracks_mask = 0x07;

// Density selection: the track number in the high four bits, the density in
// the low four.
constexpr unsigned low_density_code = 0;   // 75 bits per inch
constexpr unsigned high_density_code = 1;  // 210 bits per inch
constexpr unsigned low_density = 75;
constexpr unsigned high_density = 210;

}  // namespace

DeviceCore::DeviceCore(Identity identity, Card card, KeepCard keep)
    : identity_(std::move(identity)), keep_(std::move(keep)) {
  state_.card = std::move(card);
}

Bytes DeviceCore::on_frame(const HostFrame& frame) {
  switch (frame.kind) {
    case HostFrame::Kind::noise:
      return {};
    case HostFrame::Kind::unknown_command:
      cancel();
      return status_reply(DeviceStatus::unknown_command);
    case HostFrame::Kind::malformed:
      cancel();
      return status_reply(DeviceStatus::malformed_command);
    case HostFrame::Kind::command:
      cancel();  // every command ends an armed operation
      return on_command(frame);
  }
  return {};
}

Bytes DeviceCore::on_command(const HostFrame& frame) {
  const Bytes& a = frame.arguments;
  switch (frame.command->code) {
    case Code::reset:
      return {};
    case Code::read:
      state_.armed = Armed::read;
      return {};
    case Code::raw_read:
      state_.armed = Armed::raw_read;
      return {};
    case Code::erase:
      if (a[0] == 0 || (a[0] & ~all_tracks_mask) != 0) {
        return status_reply(DeviceStatus::bad_argument);
      }
      pending_erase_ = a[0];
      state_.armed = Armed::erase;
      return {};
    case Code::write:
      return arm_write(frame, false);
    case Code::raw_write:
      return arm_write(frame, true);
    case Code::all_leds_off:
      state_.leds = 0;
      return {};
    case Code::all_leds_on:
      state_.leds = led_green | led_yellow | led_red;
      return {};
    case Code::green_led_on:
      state_.leds = led_green;
      return {};
    case Code::yellow_led_on:
      state_.leds = led_yellow;
      return {};
    case Code::red_led_on:
      state_.leds = led_red;
      return {};
    case Code::sensor_test:
      state_.armed = Armed::sensor_test;
      return {};
    case Code::ram_test:
      return status_reply(DeviceStatus::ok);
    case Code::link_test:
      return {ESC, 0x79};
    case Code::set_leading_zero:
      state_.leading_zero_tracks_1_3 = a[0];
      state_.leading_zero_track_2 = a[1];
      return status_reply(DeviceStatus::ok);
    case Code::check_leading_zero:
      return {ESC, state_.leading_zero_tracks_1_3, state_.leading_zero_track_2};
    case Code::select_bpi:
      return select_bpi(a[0]);
    case Code::set_bpc:
      return set_bpc(a);
    case Code::set_high_coercivity:
      state_.high_coercivity = true;
      return status_reply(DeviceStatus::ok);
    case Code::set_low_coercivity:
      state_.high_coercivity = false;
      return status_reply(DeviceStatus::ok);
    case Code::get_coercivity:
      return {ESC, static_cast<std::uint8_t>(state_.high_coercivity ? 'H' : 'L')};
    case Code::get_model:
      return {ESC, static_cast<std::uint8_t>(identity_.model), ok_byte};
    case Code::get_firmware: {
      Bytes reply{ESC};
      reply.insert(reply.end(), identity_.firmware.begin(), identity_.firmware.end());
      return reply;
    }
  }
  return status_reply(DeviceStatus::unknown_command);
}

std::size_t DeviceCore::leading_zeros(std::size_t track) const noexcept {
  return track == 1 ? state_.leading_zero_track_2 : state_.leading_zero_tracks_1_3;
}

// Checks and prepares the records at once, so that data the card cannot take
// is refused before anyone swipes a card.
Bytes DeviceCore::arm_write(const HostFrame& frame, bool raw) {
  std::array<Bytes, 3> records;
  for (std::size_t t = 0; t < records.size(); ++t) {
    const Bytes& data = frame.tracks[t];
    if (data.empty()) {
      continue;  // an empty track is left as it is
    }
    const unsigned bpc = state_.bits_per_character[t];
    std::size_t bits = data.size() * 8;
    if (raw) {
      records[t] = data;
    } else {
      const std::string text(data.begin(), data.end());
      std::optional<Bytes> record = encode_characters(text, bpc);
      if (!record) {
        return status_reply(DeviceStatus::not_encodable);
      }
      records[t] = std::move(*record);
      bits = encoded_bits(text.size(), bpc);
    }
    if (leading_zeros(t) + bits > track_capacity_bits(state_.bits_per_inch[t]) ||
        records[t].size() > max_record_bytes) {
      return status_reply(DeviceStatus::not_encodable);
    }
  }
  pending_records_ = std::move(records);
  state_.armed = raw ? Armed::raw_write : Armed::write;
  return {};
}

Bytes DeviceCore::select_bpi(std::uint8_t selection) {
  const unsigned track = selection >> 4;
  const unsigned code = selection & 0x0Fu;
  if (track < 1 || track > 3 || (code != low_density_code && code != high_density_code)) {
    return status_reply(DeviceStatus::bad_argument);
  }
  state_.bits_per_inch[track - 1] = code == high_density_code ? high_density : low_density;
  return status_reply(DeviceStatus::ok);
}

Bytes DeviceCore::set_bpc(const Bytes& arguments) {
  bool valid = true;
  for (const std::uint8_t bpc : arguments) {
    valid = valid && bpc >= min_bits_per_character && bpc <= max_bits_per_character;
  }
  if (valid) {
    for (std::size_t t = 0; t < 3; ++t) {
      state_.bits_per_character[t] = arguments[t];
    }
  }
  // The answer carries the values now in effect after the status.
  Bytes reply = status_reply(valid ? DeviceStatus::ok : DeviceStatus::bad_argument);
  for (const unsigned bpc : state_.bits_per_character) {
    reply.push_back(static_cast<std::uint8_t>(bpc));
  }
  return reply;
}

Bytes DeviceCore::on_swipe() {
  const Armed armed = state_.armed;
  state_.armed = Armed::nothing;
  switch (armed) {
    case Armed::nothing:
      return {};
    case Armed::read:
      return read_answer();
    case Armed::raw_read:
      return raw_read_answer();
    case Armed::sensor_test:
      return status_reply(DeviceStatus::ok);
    case Armed::write:
    case Armed::raw_write: {
      Card changed = state_.card;
      for (std::size_t t = 0; t < changed.size(); ++t) {
        if (!pending_records_[t].empty()) {
          changed[t] = pending_records_[t];
        }
      }
      return change_card(changed);
    }
    case Armed::erase: {
      Card changed = state_.card;
      for (std::size_t t = 0; t < changed.size(); ++t) {
        if ((pending_erase_ & (1u << t)) != 0) {
          changed[t].clear();
        }
      }
      return change_card(changed);
    }
  }
  return {};
}

Bytes DeviceCore::change_card(const Card& changed) {
  keep_error_.clear();
  if (keep_) {
    keep_error_ = keep_(changed);
    if (!keep_error_.empty()) {
      return status_reply(DeviceStatus::read_write_error);
    }
  }
  state_.card = changed;
  return status_reply(DeviceStatus::ok);
}

// ESC "s", ESC 01 track 1, ESC 02 track 2, ESC 03 track 3, "?" FS, ESC status.
// A track that does not decode is sent empty and fails the status.
Bytes DeviceCore::read_answer() const {
  Bytes reply{ESC, BLOCK_START};
  DeviceStatus status = DeviceStatus::ok;
  for (std::size_t t = 0; t < 3; ++t) {
    reply.push_back(ESC);
    reply.push_back(static_cast<std::uint8_t>(t + 1));
    const std::optional<std::string> text = decode_characters(state_.card[t], state_.bits_per_character[t]);
    if (!text) {
      status = DeviceStatus::read_write_error;
      continue;
    }
    reply.insert(reply.end(), text->begin(), text->end());
  }
  reply.insert(reply.end(), {END, FS, ESC, static_cast<std::uint8_t>(status)});
  return reply;
}

// ESC "s", then ESC t n and the n bytes of each track's record, "?" FS, ESC status.
Bytes DeviceCore::raw_read_answer() const {
  Bytes reply{ESC, BLOCK_START};
  for (std::size_t t = 0; t < 3; ++t) {
    const Bytes& record = state_.card[t];
    reply.push_back(ESC);
    reply.push_back(static_cast<std::uint8_t>(t + 1));
    reply.push_back(static_cast<std::uint8_t>(record.size()));
    reply.insert(reply.end(), record.begin(), record.end());
  }
  reply.insert(reply.end(), {END, FS, ESC, ok_byte});
  return reply;
}

}  // namespace tavex::emulator
