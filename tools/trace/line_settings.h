// SPDX-License-Identifier: MIT
// The settings of a serial line that an application may change and the proxy
// carries over to the device: bit rate, data bits, parity and stop bits.
#pragma once

#include <optional>
#include <string>

namespace tavex::trace {

struct LineSettings {
  enum class Parity { none, even, odd, mark, space };
  unsigned baud = 9600;  // bits per second; 0 asks to hang up the line
  unsigned data_bits = 8;
  Parity parity = Parity::none;
  unsigned stop_bits = 1;

  bool operator==(const LineSettings&) const = default;
};

// "9600 8N1".
std::string describe(const LineSettings& settings);

// The settings of the terminal fd (for a pty's master: those of its slave,
// which the application set). Nothing when fd is no terminal.
std::optional<LineSettings> read_line_settings(int fd);

// The same, and whether the terminal has external processing (EXTPROC) on,
// with which a pty's master in packet mode hears of every change of them.
struct TerminalSettings {
  LineSettings line;
  bool external_processing = false;
};
std::optional<TerminalSettings> read_terminal_settings(int fd);

// Applies settings to the terminal fd and reads them back. Returns an empty
// string when the driver took them as asked, else what it refused, in words.
std::string apply_line_settings(int fd, const LineSettings& settings);

// Sets fd raw (no echo, no line editing, no flow control, 8 bits, reads
// return as soon as one byte is there) at the given settings.
std::string make_raw(int fd, const LineSettings& settings);

}  // namespace tavex::trace
