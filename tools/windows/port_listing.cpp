// SPDX-License-Identifier: MIT
// The COM ports that Windows knows of: the serial devices of the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM (every port driver writes its ports there),
// then the COM names of the DOS device table that it lacks (Wine's links to
// Linux devices), named with the
// friendly names and kinds of the Ports device class of SetupAPI where that
// has them ("USB Serial Port (COM3)").
#include "port_listing.h"

#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace tavex::tool {

namespace {

// COM ports are numbered from 1 to 256.
constexpr int highest_com_number = 256;

struct PortFacts {
  std::string device;         // \Device\Serial0, from the registry or the DOS device table
  std::string friendly_name;  // from SetupAPI
  std::string enumerator;     // USB, FTDIBUS, ACPI... from SetupAPI
};

// The number of a name "COM<digits>", or 0.
int com_number(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
  int number = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(name[i])) == 0 || number > 9999) return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

void read_serialcomm(std::map<int, PortFacts>& ports) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    char name[256];
    BYTE data[256];
    DWORD name_length = sizeof name;
    DWORD data_length = sizeof data - 1;
    DWORD type = 0;
    const LONG result = RegEnumValueA(key, index, name, &name_length, nullptr, &type, data, &data_length);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_length] = 0;
    const std::string port(reinterpret_cast<const char*>(data));
    if (const int number = com_number(port.c_str())) ports[number].device = std::string(name, name_length);
  }
  RegCloseKey(key);
}

// The COM names of the DOS device table (asked one by one: not every system
// lists them all when asked for the whole table).
void read_dos_devices(std::map<int, PortFacts>& ports) {
  for (int number = 1; number <= highest_com_number; ++number) {
    if (ports.count(number) != 0) continue;
    const std::string name = "COM" + std::to_string(number);
    char target[512] = {};
    if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) ports[number].device = target;
  }
}

std::string device_property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  char text[512] = {};
  DWORD type = 0;
  if (SetupDiGetDeviceRegistryPropertyA(set, &info, property, &type, reinterpret_cast<BYTE*>(text), sizeof text - 1,
                                        nullptr) == 0 ||
      type != REG_SZ) {
    return {};
  }
  return text;
}

std::string port_name_of(HDEVINFO set, SP_DEVINFO_DATA& info) {
  const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  char name[64] = {};
  DWORD length = sizeof name - 1;
  DWORD type = 0;
  const bool read =
      RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &length) == ERROR_SUCCESS &&
      type == REG_SZ;
  RegCloseKey(key);
  return read ? std::string(name) : std::string();
}

void read_setupapi_names(std::map<int, PortFacts>& ports) {
  const HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info) != 0; ++index) {
    const int number = com_number(port_name_of(set, info));
    const auto port = ports.find(number);
    if (port == ports.end()) continue;  // a present device whose port the registry does not list
    port->second.friendly_name = device_property(set, info, SPDRP_FRIENDLYNAME);
    port->second.enumerator = device_property(set, info, SPDRP_ENUMERATOR_NAME);
  }
  SetupDiDestroyDeviceInfoList(set);
}

std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

SerialPort::Kind kind_of(const PortFacts& facts) {
  const std::string enumerator = upper_case(facts.enumerator);
  const std::string device = upper_case(facts.device);
  if (enumerator == "USB" || enumerator == "FTDIBUS" || device.find("USB") != std::string::npos ||
      device.find("VCP") != std::string::npos) {
    return SerialPort::Kind::usb;
  }
  if (enumerator == "ACPI" || device.rfind("\\DEVICE\\SERIAL", 0) == 0) return SerialPort::Kind::uart;
  return SerialPort::Kind::other;
}

std::string description_of(const PortFacts& facts) {
  std::string text = facts.friendly_name.empty() ? "serial port" : facts.friendly_name;
  if (!facts.device.empty()) text += " (" + facts.device + ")";
  return text;
}

}  // namespace

// Every description comes from the registry and SetupAPI, quick to read.
std::vector<SerialPort> list_serial_ports(bool /*described*/) {
  std::map<int, PortFacts> found;
  read_serialcomm(found);
  read_dos_devices(found);
  read_setupapi_names(found);
  std::vector<SerialPort> ports;
  for (const auto& [number, facts] : found) {
    // The name that opens the port: COM1 to COM9 as they are, the others in
    // the device namespace.
    const std::string name = "COM" + std::to_string(number);
    ports.push_back({number <= 9 ? name : "\\\\.\\" + name, kind_of(facts), {}, {}, description_of(facts)});
  }
  return ports;
}

const char* const example_port = "COM3";
const char* const port_examples = "COM3, \\\\.\\COM12";

}  // namespace tavex::tool
