// SPDX-License-Identifier: MIT
// Why a COM port cannot be opened, from the last error that the failed open
// left: CreateFileA's (no such port, access denied because another program
// has it), or that of the call that found it is no serial port.
#include "port_diagnosis.h"

#include <windows.h>

#include <cctype>

#include "network_port_words.h"
#include "os_error_text.h"

namespace tavex::tool {

namespace {

// COM10 and above open only by their device-namespace name, \\.\COM10.
bool needs_device_namespace(const std::string& path) {
  if (path.size() < 5 || path.compare(0, 3, "COM") != 0) return false;
  for (std::size_t i = 3; i < path.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(path[i])) == 0) return false;
  }
  return true;
}

std::string no_such_port(const std::string& path) {
  std::string text = "no such port";
  if (needs_device_namespace(path)) {
    text += " by that name: ports above COM9 are named \\\\.\\" + path + " (give --port \\\\.\\" + path + ")";
  } else {
    text += " (is the encoder plugged in? `tavex-msr ports` lists the serial ports of this machine)";
  }
  return text;
}

// Winsock's error numbers (winsock2.h), which a network port's open leaves.
constexpr DWORD wsa_connection_reset = 10054, wsa_connection_aborted = 10053, wsa_destination_required = 10039,
                wsa_network_down = 10050, wsa_network_unreachable = 10051, wsa_timed_out = 10060, wsa_refused = 10061,
                wsa_host_down = 10064, wsa_host_unreachable = 10065, wsa_host_not_found = 11001, wsa_try_again = 11002,
                wsa_no_data = 11004;

NetworkCause network_cause(DWORD os_error) {
  switch (os_error) {
    case wsa_refused:
      return NetworkCause::refused;
    case wsa_network_down:
    case wsa_network_unreachable:
    case wsa_host_down:
    case wsa_host_unreachable:
      return NetworkCause::unreachable;
    case wsa_timed_out:
    case ERROR_TIMEOUT:
      return NetworkCause::timed_out;
    case wsa_host_not_found:
    case wsa_try_again:
    case wsa_no_data:
      return NetworkCause::name_not_found;
    case wsa_destination_required:
      return NetworkCause::bad_address;
    case ERROR_INVALID_PARAMETER:
      return NetworkCause::rate_refused;
    case wsa_connection_reset:
    case wsa_connection_aborted:
      return NetworkCause::closed;
    default:
      return NetworkCause::other;
  }
}

}  // namespace

int failed_open_error() { return static_cast<int>(GetLastError()); }

std::string diagnose_open_failure(const std::string& path, int baud, int os_error) {
  if (is_network_port(path)) {
    return network_open_words(path, baud, network_cause(static_cast<DWORD>(os_error)), os_error_text(os_error));
  }
  switch (static_cast<DWORD>(os_error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return no_such_port(path);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "access denied: the port is in use by another program (Windows lets one program at a time open "
             "a serial port); close that program and try again";
    case ERROR_BAD_DEVICE:
      return "not a serial port (not a character device)";
    // What GetCommState says of a character device that is no serial port
    // (NUL, a console; Wine's /dev/null).
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return "not a serial port (its line settings cannot be read: " + os_error_text(os_error) + ")";
    case ERROR_INVALID_PARAMETER:
      return "the port opened, but could not be set to " + std::to_string(baud) +
             " baud, 8 data bits, no parity, 1 stop bit (a rate the driver rejects?)";
    case 0:
      return "it could not be opened or configured (the library gave no reason)";
    default:
      return os_error_text(os_error);
  }
}

}  // namespace tavex::tool
