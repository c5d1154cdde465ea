// SPDX-License-Identifier: MIT
// The station's settings and LED requests: commands with an immediate reply,
// applied in a fixed order, the first the device refuses ending the request.
#include <functional>
#include <vector>

#include "station_service.h"
#include "tavexmsr_device.h"

namespace tavex::station {

namespace {

bool is_byte(const Json& value) { return value.is_number_integer() && value.get<int>() >= 0 && value.get<int>() <= 255; }

bool bytes_of(const Json& value, std::size_t count, std::vector<int>& out) {
  if (!value.is_array() || value.size() != count) return false;
  for (const Json& member : value) {
    if (!is_byte(member)) return false;
    out.push_back(member.get<int>());
  }
  return true;
}

struct Step {
  std::string name;
  std::function<int(msr_device*)> send;
};

}  // namespace

ApiAnswer StationService::settings(const Json& request) {
  std::vector<Step> steps;
  const auto refuse = [](const std::string& words) {
    return ApiAnswer{400, Json{{"error", words + "; nothing was sent"}}};
  };
  if (request.contains("coercivity")) {
    const Json& value = request["coercivity"];
    if (value != "high" && value != "low") return refuse("\"coercivity\" is \"high\" or \"low\"");
    const bool high = value == "high";
    steps.push_back({"coercivity", [high](msr_device* d) { return high ? msr_set_hico(d) : msr_set_loco(d); }});
  }
  if (request.contains("bpi")) {
    const Json& value = request["bpi"];
    std::vector<int> selections;
    if (!value.is_array() || value.empty() || !bytes_of(value, value.size(), selections)) {
      return refuse("\"bpi\" is a list of selection bytes (0 to 255), sent in order");
    }
    for (const int selection : selections) {
      steps.push_back({"bpi", [selection](msr_device* d) { return msr_select_bpi(d, selection); }});
    }
  }
  if (request.contains("bpc")) {
    std::vector<int> bpc;
    if (!bytes_of(request["bpc"], 3, bpc)) return refuse("\"bpc\" is three values (tracks 1, 2, 3), 0 to 255");
    steps.push_back({"bpc", [bpc](msr_device* d) { return msr_set_bpc(d, bpc[0], bpc[1], bpc[2]); }});
  }
  if (request.contains("leading_zero")) {
    std::vector<int> zeros;
    if (!bytes_of(request["leading_zero"], 2, zeros)) {
      return refuse("\"leading_zero\" is two values (tracks 1 and 3, track 2), 0 to 255");
    }
    steps.push_back({"leading_zero", [zeros](msr_device* d) { return msr_set_leading_zero(d, zeros[0], zeros[1]); }});
  }
  if (steps.empty()) return refuse("name at least one of coercivity, bpi, bpc, leading_zero");
  return run_device_commands("settings", steps.size(), [&](std::size_t index, msr_device* device) {
    return std::make_pair(steps[index].name, steps[index].send(device));
  });
}

ApiAnswer StationService::led(const Json& request) {
  static const std::vector<std::pair<std::string, int(MSR_CALL*)(msr_device*)>> leds = {
      {"off", msr_all_led_off}, {"on", msr_all_led_on}, {"green", msr_green_led_on},
      {"yellow", msr_yellow_led_on}, {"red", msr_red_led_on}};
  for (const auto& [name, send] : leds) {
    if (request.contains("led") && request["led"] == name) {
      return run_device_commands("led", 1, [&, fn = send](std::size_t, msr_device* device) {
        return std::make_pair(std::string("led"), fn(device));
      });
    }
  }
  return {400, Json{{"error", "\"led\" is one of off, on, green, yellow, red; nothing was sent"}}};
}

}  // namespace tavex::station
