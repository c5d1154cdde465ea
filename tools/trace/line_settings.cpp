// SPDX-License-Identifier: MIT
#include "line_settings.h"

#include <termios.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "link/posix_speed.h"

namespace tavex::trace {

namespace {

char parity_letter(LineSettings::Parity parity) {
  switch (parity) {
    case LineSettings::Parity::none:
      return 'N';
    case LineSettings::Parity::even:
      return 'E';
    case LineSettings::Parity::odd:
      return 'O';
    case LineSettings::Parity::mark:
      return 'M';
    case LineSettings::Parity::space:
      return 'S';
  }
  return '?';
}

unsigned data_bits_of(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

tcflag_t size_flag(unsigned bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

LineSettings::Parity parity_of(tcflag_t cflag) {
  if ((cflag & PARENB) == 0) return LineSettings::Parity::none;
#ifdef CMSPAR
  if ((cflag & CMSPAR) != 0) return (cflag & PARODD) != 0 ? LineSettings::Parity::mark : LineSettings::Parity::space;
#endif
  return (cflag & PARODD) != 0 ? LineSettings::Parity::odd : LineSettings::Parity::even;
}

void set_frame_bits(termios& t, const LineSettings& settings) {
  tcflag_t parity_bits = PARENB | PARODD;
#ifdef CMSPAR
  parity_bits |= CMSPAR;
#endif
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | parity_bits);
  t.c_cflag |= size_flag(settings.data_bits);
  if (settings.stop_bits == 2) t.c_cflag |= CSTOPB;
  switch (settings.parity) {
    case LineSettings::Parity::none:
      break;
    case LineSettings::Parity::even:
      t.c_cflag |= PARENB;
      break;
    case LineSettings::Parity::odd:
      t.c_cflag |= PARENB | PARODD;
      break;
#ifdef CMSPAR
    case LineSettings::Parity::mark:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case LineSettings::Parity::space:
      t.c_cflag |= PARENB | CMSPAR;
      break;
#else
    default:
      break;
#endif
  }
}

std::string errno_text() { return std::strerror(errno); }

namespace speed = link::posix;

// The output rate of settings read from fd: the standard rate that their
// speed constant names, else (a rate set through termios2) the one the
// driver reports; -1 when it cannot be read.
long rate_of(int fd, const termios& t) {
  const speed_t constant = cfgetospeed(&t);
  if (constant == B0) return 0;
  const long standard = speed::rate_of_standard_speed(constant);
  return standard >= 0 ? standard : speed::applied_rate(fd);
}

// Applies t with the rate of settings, set the way the library sets a rate:
// a standard rate through its speed constant, which every reader of termios
// (stty, an application's cfgetospeed) understands, and only another rate
// through termios2, which they read as no rate at all.
std::string set_with_rate(int fd, termios& t, const LineSettings& settings) {
  const unsigned baud = settings.baud;
  const speed_t constant = baud <= INT_MAX ? speed::standard_speed(static_cast<int>(baud)) : B0;
  if (constant != B0 && (cfsetispeed(&t, constant) != 0 || cfsetospeed(&t, constant) != 0)) {
    return "the rate " + std::to_string(baud) + " cannot be set: " + errno_text();
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) return "the driver refused " + describe(settings) + ": " + errno_text();
  if (constant != B0) return {};
  errno = 0;
  if (baud > INT_MAX || !speed::set_custom_speed(fd, static_cast<int>(baud))) {
    return "the driver refused the rate " + std::to_string(baud) +
           (errno != 0 ? ": " + errno_text() : std::string(": this system sets only the standard rates"));
  }
  return {};
}

// A driver may set the nearest rate its clock divides to; what the library
// counts as the rate asked for (within 2 %) counts here too.
bool close_enough(const LineSettings& got, const LineSettings& wanted) {
  const bool rate_ok = got.baud == wanted.baud ||
                       (wanted.baud <= INT_MAX && speed::rate_applied(got.baud, static_cast<int>(wanted.baud)));
  return rate_ok && got.data_bits == wanted.data_bits && got.parity == wanted.parity &&
         got.stop_bits == wanted.stop_bits;
}

}  // namespace

std::string describe(const LineSettings& settings) {
  return std::to_string(settings.baud) + " " + std::to_string(settings.data_bits) + parity_letter(settings.parity) +
         std::to_string(settings.stop_bits);
}

std::optional<TerminalSettings> read_terminal_settings(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return std::nullopt;
  const long rate = rate_of(fd, t);
  if (rate < 0) return std::nullopt;
  TerminalSettings read;
  read.line.baud = static_cast<unsigned>(rate);
  read.line.data_bits = data_bits_of(t.c_cflag);
  read.line.parity = parity_of(t.c_cflag);
  read.line.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  read.external_processing = (t.c_lflag & EXTPROC) != 0;
  return read;
}

std::optional<LineSettings> read_line_settings(int fd) {
  const std::optional<TerminalSettings> read = read_terminal_settings(fd);
  if (!read) return std::nullopt;
  return read->line;
}

std::string apply_line_settings(int fd, const LineSettings& settings) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return "the device's settings cannot be read: " + errno_text();
  set_frame_bits(t, settings);
  if (std::string refused = set_with_rate(fd, t, settings); !refused.empty()) return refused;
  const std::optional<LineSettings> now = read_line_settings(fd);
  if (!now) return "the device's settings cannot be read back: " + errno_text();
  if (!close_enough(*now, settings)) return "the driver took " + describe(*now) + " instead of " + describe(settings);
  return {};
}

std::string make_raw(int fd, const LineSettings& settings) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return "not a serial port (" + errno_text() + ")";
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return "its settings cannot be changed (" + errno_text() + ")";
  return apply_line_settings(fd, settings);
}

}  // namespace tavex::trace
