// SPDX-License-Identifier: MIT
#include "line_settings.h"

#include <termios.h>

#include <cerrno>
#include <cstring>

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

// A driver may set the nearest rate its clock divides to; a UART copes with
// a difference of about 2 %, so that counts as the rate asked for.
bool close_enough(const LineSettings& got, const LineSettings& wanted) {
  const double difference = static_cast<double>(got.baud) - static_cast<double>(wanted.baud);
  const bool rate_ok = got.baud == wanted.baud || (wanted.baud > 0 && difference * difference <=
                                                   0.02 * 0.02 * static_cast<double>(wanted.baud) * wanted.baud);
  return rate_ok && got.data_bits == wanted.data_bits && got.parity == wanted.parity &&
         got.stop_bits == wanted.stop_bits;
}

}  // namespace

std::string describe(const LineSettings& settings) {
  return std::to_string(settings.baud) + " " + std::to_string(settings.data_bits) + parity_letter(settings.parity) +
         std::to_string(settings.stop_bits);
}

std::optional<LineSettings> read_line_settings(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return std::nullopt;
  LineSettings settings;
  if (!read_rate(fd, settings.baud)) return std::nullopt;
  settings.data_bits = data_bits_of(t.c_cflag);
  settings.parity = parity_of(t.c_cflag);
  settings.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return settings;
}

std::string apply_line_settings(int fd, const LineSettings& settings) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return "the device's settings cannot be read: " + errno_text();
  set_frame_bits(t, settings);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return "the driver refused " + describe(settings) + ": " + errno_text();
  if (!write_rate(fd, settings.baud)) {
    return "the driver refused the rate " + std::to_string(settings.baud) + ": " + errno_text();
  }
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
