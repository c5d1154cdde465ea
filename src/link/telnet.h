// SPDX-License-Identifier: MIT
// The Telnet side of an rfc2217:// port: the client's half of the option
// negotiation, the COM-PORT-CONTROL option (the serial server's line
// settings), and the byte filter that takes every Telnet command out of what
// the server sends, so that only the device's own bytes reach the parsers.
// Byte 0xFF of data travels doubled both ways. No socket here: the network
// link feeds the filter what it reads and sends what the filter owes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavex::link::telnet {

inline constexpr std::uint8_t iac = 255;
inline constexpr std::uint8_t dont = 254;
inline constexpr std::uint8_t do_ = 253;
inline constexpr std::uint8_t wont = 252;
inline constexpr std::uint8_t will = 251;
inline constexpr std::uint8_t sb = 250;
inline constexpr std::uint8_t se = 240;

inline constexpr std::uint8_t option_binary = 0;
inline constexpr std::uint8_t option_suppress_go_ahead = 3;
inline constexpr std::uint8_t option_com_port = 44;

// COM-PORT-CONTROL commands of the client; the server answers each with the
// same number plus 100.
inline constexpr std::uint8_t set_baudrate = 1;
inline constexpr std::uint8_t set_datasize = 2;
inline constexpr std::uint8_t set_parity = 3;
inline constexpr std::uint8_t set_stopsize = 4;
inline constexpr std::uint8_t set_control = 5;
inline constexpr std::uint8_t purge_data = 12;
inline constexpr std::uint8_t server_answer_offset = 100;

inline constexpr std::uint8_t parity_none = 1;
inline constexpr std::uint8_t stop_bits_one = 1;
inline constexpr std::uint8_t control_no_flow = 1;
// PURGE-DATA's values: the server's receive buffer (what the device sent and
// the client has not had yet), its transmit buffer (what is on its way to the
// device).
inline constexpr std::uint8_t purge_receive = 1;
inline constexpr std::uint8_t purge_transmit = 2;

// What the server said to COM-PORT-CONTROL.
enum class ComPort : unsigned char { unknown, accepted, refused };

// The client's state of the options it asks for: the binary transmission
// and suppress-go-ahead both ways, and COM-PORT-CONTROL on its own side.
// Every other option the server offers or asks for is declined, once for each
// time it asks.
class Filter {
 public:
  // Forgets everything, for a new connection.
  void reset() noexcept { *this = Filter(); }

  // Takes the Telnet commands out of n bytes received, in place, and returns
  // how many data bytes are left at the front. A command split between two
  // calls is completed by the next one.
  std::size_t filter(std::uint8_t* bytes, std::size_t n) noexcept;

  // The answers owed to the server's requests, to be sent as they are, then
  // forgotten with replies_sent(). Bounded: a server that asks more than
  // this fits between two sends gets no further answers.
  const std::uint8_t* replies() const noexcept { return replies_; }
  std::size_t reply_size() const noexcept { return reply_size_; }
  void replies_sent() noexcept { reply_size_ = 0; }

  // The requests that open a connection: will and do the binary
  // transmission and suppress-go-ahead, will COM-PORT-CONTROL. Marks them as
  // asked for; returns the count written to out (at least opening_bytes).
  std::size_t opening(std::uint8_t* out) noexcept;
  static constexpr std::size_t opening_bytes = 15;

  ComPort com_port() const noexcept { return com_port_; }
  // The rate of the server's last answer to SET-BAUDRATE; 0 before one.
  std::uint32_t rate_answer() const noexcept { return rate_answer_; }

 private:
  enum class State : unsigned char { data, command, option, sub_option, sub_data, sub_command };
  enum class Side : unsigned char { off, asked, on };

  void on_option(std::uint8_t verb, std::uint8_t option) noexcept;
  void on_subnegotiation() noexcept;
  void reply(std::uint8_t verb, std::uint8_t option) noexcept;
  // Our side (will/won't) and theirs (do/don't) of an option we support;
  // null for the others.
  Side* local_side(std::uint8_t option) noexcept;
  Side* remote_side(std::uint8_t option) noexcept;

  State state_ = State::data;
  std::uint8_t verb_ = 0;
  std::uint8_t sub_option_ = 0;
  // The start of a subnegotiation's payload: the command and a rate's four
  // bytes are all that is ever read of it.
  static constexpr std::size_t sub_kept = 6;
  std::uint8_t sub_[sub_kept] = {};
  std::size_t sub_size_ = 0;
  Side local_binary_ = Side::off, local_go_ahead_ = Side::off, local_com_port_ = Side::off;
  Side remote_binary_ = Side::off, remote_go_ahead_ = Side::off;
  ComPort com_port_ = ComPort::unknown;
  std::uint32_t rate_answer_ = 0;
  static constexpr std::size_t reply_room = 30;
  std::uint8_t replies_[reply_room] = {};
  std::size_t reply_size_ = 0;
};

// A COM-PORT-CONTROL subnegotiation of the client: IAC SB 44 command value
// IAC SE, value's bytes most significant first and 0xFF doubled. Returns the
// count written to out (at most subnegotiation_bytes).
std::size_t com_port_command(std::uint8_t command, std::uint32_t value, std::size_t value_bytes,
                             std::uint8_t* out) noexcept;
inline constexpr std::size_t subnegotiation_bytes = 14;

// Copies data into out with every 0xFF doubled, as far as room allows
// without splitting a pair; consumed gets the data bytes taken. Returns the
// count written.
std::size_t escape(const std::uint8_t* data, std::size_t n, std::uint8_t* out, std::size_t room,
                   std::size_t& consumed) noexcept;

}  // namespace tavex::link::telnet
