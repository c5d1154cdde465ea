// SPDX-License-Identifier: MIT
#include "link/telnet.h"

namespace tavex::link::telnet {

namespace {

// The two-byte commands (NOP, GA and the like) carry nothing for the link.
bool is_option_verb(std::uint8_t byte) noexcept { return byte >= will && byte <= dont; }

}  // namespace

std::size_t Filter::filter(std::uint8_t* bytes, std::size_t n) noexcept {
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = bytes[i];
    switch (state_) {
      case State::data:
        if (byte == iac) {
          state_ = State::command;
        } else {
          bytes[out++] = byte;
        }
        break;
      case State::command:
        state_ = State::data;
        if (byte == iac) {
          bytes[out++] = iac;  // a doubled 0xFF is one data byte
        } else if (byte == sb) {
          state_ = State::sub_option;
        } else if (is_option_verb(byte)) {
          verb_ = byte;
          state_ = State::option;
        }
        break;
      case State::option:
        on_option(verb_, byte);
        state_ = State::data;
        break;
      case State::sub_option:
        sub_option_ = byte;
        sub_size_ = 0;
        state_ = State::sub_data;
        break;
      case State::sub_data:
        if (byte == iac) {
          state_ = State::sub_command;
        } else if (sub_size_ < sub_kept) {
          sub_[sub_size_++] = byte;
        }
        break;
      case State::sub_command:
        if (byte == iac) {
          if (sub_size_ < sub_kept) {
            sub_[sub_size_++] = iac;
          }
          state_ = State::sub_data;
        } else {
          // IAC SE ends it; any other command ends it too, and is read as
          // one, so that a broken subnegotiation never swallows the data.
          on_subnegotiation();
          state_ = State::command;
          if (byte == se) {
            state_ = State::data;
          } else {
            --i;
          }
        }
        break;
    }
  }
  return out;
}

Filter::Side* Filter::local_side(std::uint8_t option) noexcept {
  switch (option) {
    case option_binary:
      return &local_binary_;
    case option_suppress_go_ahead:
      return &local_go_ahead_;
    case option_com_port:
      return &local_com_port_;
    default:
      return nullptr;
  }
}

Filter::Side* Filter::remote_side(std::uint8_t option) noexcept {
  switch (option) {
    case option_binary:
      return &remote_binary_;
    case option_suppress_go_ahead:
      return &remote_go_ahead_;
    default:
      return nullptr;
  }
}

// A request the client made is answered, not acknowledged again; one the
// server makes is agreed to once for a supported option and declined for any
// other, so that no two ends ever trade the same answer back and forth.
void Filter::on_option(std::uint8_t verb, std::uint8_t option) noexcept {
  const bool about_us = verb == do_ || verb == dont;
  const bool enable = verb == do_ || verb == will;
  Side* side = about_us ? local_side(option) : remote_side(option);
  const std::uint8_t yes = about_us ? will : do_;
  const std::uint8_t no = about_us ? wont : dont;
  if (side == nullptr) {
    if (enable) {
      reply(no, option);
    }
    return;
  }
  const Side was = *side;
  *side = enable ? Side::on : Side::off;
  if (was == Side::off && enable) {
    reply(yes, option);
  } else if (was == Side::on && !enable) {
    reply(no, option);
  }
  if (about_us && option == option_com_port) {
    com_port_ = enable ? ComPort::accepted : ComPort::refused;
  }
}

void Filter::on_subnegotiation() noexcept {
  if (sub_option_ != option_com_port || sub_size_ < 5 || sub_[0] != server_answer_offset + set_baudrate) {
    return;
  }
  rate_answer_ = std::uint32_t{sub_[1]} << 24 | std::uint32_t{sub_[2]} << 16 | std::uint32_t{sub_[3]} << 8 | sub_[4];
}

void Filter::reply(std::uint8_t verb, std::uint8_t option) noexcept {
  if (reply_size_ + 3 > reply_room) {
    return;
  }
  replies_[reply_size_++] = iac;
  replies_[reply_size_++] = verb;
  replies_[reply_size_++] = option;
}

std::size_t Filter::opening(std::uint8_t* out) noexcept {
  const std::uint8_t requests[opening_bytes] = {iac, will, option_binary,
                                                iac, do_,  option_binary,
                                                iac, will, option_suppress_go_ahead,
                                                iac, do_,  option_suppress_go_ahead,
                                                iac, will, option_com_port};
  for (std::size_t i = 0; i < opening_bytes; ++i) {
    out[i] = requests[i];
  }
  local_binary_ = local_go_ahead_ = local_com_port_ = Side::asked;
  remote_binary_ = remote_go_ahead_ = Side::asked;
  return opening_bytes;
}

std::size_t com_port_command(std::uint8_t command, std::uint32_t value, std::size_t value_bytes,
                             std::uint8_t* out) noexcept {
  std::size_t n = 0;
  out[n++] = iac;
  out[n++] = sb;
  out[n++] = option_com_port;
  out[n++] = command;
  for (std::size_t i = value_bytes; i-- > 0;) {
    const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
    out[n++] = byte;
    if (byte == iac) {
      out[n++] = iac;
    }
  }
  out[n++] = iac;
  out[n++] = se;
  return n;
}

std::size_t escape(const std::uint8_t* data, std::size_t n, std::uint8_t* out, std::size_t room,
                   std::size_t& consumed) noexcept {
  std::size_t written = 0;
  consumed = 0;
  while (consumed < n) {
    const std::uint8_t byte = data[consumed];
    const std::size_t size = byte == iac ? 2 : 1;
    if (written + size > room) {
      break;
    }
    out[written++] = byte;
    if (byte == iac) {
      out[written++] = iac;
    }
    ++consumed;
  }
  return written;
}

}  // namespace tavex::link::telnet
