// SPDX-License-Identifier: MIT
// tavex-msr info: what the device and the library say about themselves.
#include <cstdio>
#include <string>

#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "port_listing.h"
#include "tavexmsr_device.h"
#include "track_format.h"

namespace tavex::tool {

namespace {

// The leading-zero values are the zero bits recorded before the data: the
// first for tracks 1 and 3, the second for track 2.
struct DeviceInfo {
  char model = 0;
  std::string firmware;
  unsigned char coercivity = 0;
  int leading_zero_a = 0;
  int leading_zero_b = 0;
  std::string library_version;
};

// The coercivity status is a letter: H for high, L for low.
std::string coercivity_words(unsigned char status) {
  switch (status) {
    case 'H':
    case 'h':
      return "high";
    case 'L':
    case 'l':
      return "low";
    default:
      return "unknown";
  }
}

std::string as_text(unsigned char byte) { return escape_bytes(Bytes{byte}); }

DeviceInfo query_device(msr_device* device) {
  DeviceInfo info;
  char library[MSR_VERSION_BUFFER_SIZE] = {};
  MSR_GetDLL_Ver(library);
  info.library_version = library;

  require_acknowledged(device, msr_get_device_model(device, &info.model), "reading the model", 3);
  char firmware[MSR_FIRMWARE_BUFFER_SIZE] = {};
  require_acknowledged(device, msr_get_firmware_version(device, firmware), "reading the firmware version", 9);
  info.firmware = firmware;
  require_acknowledged(device, msr_get_co_status(device, &info.coercivity), "reading the coercivity", 2);
  require_acknowledged(device, msr_check_leading_zero(device, &info.leading_zero_a, &info.leading_zero_b),
                       "reading the leading zeros", 3);
  return info;
}

void report_info(Report& report, const DeviceInfo& info) {
  const Bytes firmware(info.firmware.begin(), info.firmware.end());
  if (report.json()) {
    Json device;
    device["model"] = latin1_to_utf8(Bytes{static_cast<unsigned char>(info.model)});
    device["firmware"] = latin1_to_utf8(firmware);
    device["coercivity"] = {{"value", info.coercivity},
                            {"text", latin1_to_utf8(Bytes{info.coercivity})},
                            {"meaning", coercivity_words(info.coercivity)}};
    device["leading_zero"] = {{"tracks_1_3", info.leading_zero_a}, {"track_2", info.leading_zero_b}};
    report.doc()["device"] = std::move(device);
    report.doc()["library_version"] = info.library_version;
    return;
  }
  char coercivity_hex[8];
  std::snprintf(coercivity_hex, sizeof coercivity_hex, "0x%02X", static_cast<unsigned>(info.coercivity));
  report.line("Model:         " + as_text(static_cast<unsigned char>(info.model)));
  report.line("Firmware:      " + escape_bytes(firmware));
  report.line("Coercivity:    " + coercivity_words(info.coercivity) + " (" + as_text(info.coercivity) + ", " +
              coercivity_hex + ")");
  report.line("Leading zeros: " + std::to_string(info.leading_zero_a) + " (tracks 1 and 3), " +
              std::to_string(info.leading_zero_b) + " (track 2)");
  report.line("Library:       " + info.library_version);
}

}  // namespace

void add_info_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  CLI::App* command = app.add_subcommand(
      "info", "Show the device's model, firmware, coercivity and leading zeros, and the library's version");
  command->footer("Example:\n  tavex-msr --port " + std::string(example_port) + " info --json");
  registry.add(command, [&options](Report& report) {
    DeviceSession session(options);
    report_info(report, query_device(session.device()));
  });
}

}  // namespace tavex::tool
