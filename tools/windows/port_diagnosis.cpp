// SPDX-License-Identifier: MIT
// Why a COM port cannot be opened, from Windows' own answers: CreateFileA's
// error (no such port, access denied because another program has it), then
// whether what opened is a serial port at all.
#include "port_diagnosis.h"

#include <windows.h>

#include <cctype>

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

// What the open port is: a character device whose line settings can be read
// is a serial port, and then it is the rate that the driver refused.
std::string diagnose_open_port(HANDLE port, int baud) {
  if (GetFileType(port) != FILE_TYPE_CHAR) return "not a serial port (not a character device)";
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (GetCommState(port, &settings) == 0) {
    return "not a serial port (its line settings cannot be read: " + os_error_text(static_cast<int>(GetLastError())) +
           ")";
  }
  return "the port opened, but could not be set to " + std::to_string(baud) +
         " baud, 8 data bits, no parity, 1 stop bit (a rate the driver rejects?)";
}

}  // namespace

std::string diagnose_open_failure(const std::string& path, int baud) {
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD cause = GetLastError();
    switch (cause) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
        return no_such_port(path);
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return "access denied: the port is in use by another program (Windows lets one program at a time open "
               "a serial port); close that program and try again";
      default:
        return os_error_text(static_cast<int>(cause));
    }
  }
  std::string text = diagnose_open_port(port, baud);
  CloseHandle(port);
  return text;
}

}  // namespace tavex::tool
