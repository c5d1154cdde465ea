// SPDX-License-Identifier: MIT
// The station's settings and LED requests: commands with an immediate reply,
// applied in a fixed order, the first the device refuses ending the request.
#include <functional>
#include <vector>

#include "device_limits.h"
#include "request_fields.h"
#include "station_service.h"
#include "tavexmsr_device.h"

namespace tavex::station {

namespace {

struct Step {
  std::string name;
  std::function<int(msr_device*)> send;
};

// The most BPI selections one request sends, in order: one per track.
constexpr std::size_t max_bpi_selections = batch::last_track;

}  // namespace

ApiAnswer StationService::settings(const Json& request) {
  using batch::max_setting_value;
  using batch::min_setting_value;
  RequestFields fields(request);
  const std::optional<std::string> coercivity = fields.word("coercivity", {"high", "low"});
  const std::optional<std::vector<int>> bpi = fields.whole_numbers(
      "bpi", 1, max_bpi_selections, min_setting_value, max_setting_value, "selection values, sent in order");
  const std::optional<std::vector<int>> bpc =
      fields.whole_numbers("bpc", 3, 3, min_setting_value, max_setting_value, "bits per character of tracks 1, 2, 3");
  const std::optional<std::vector<int>> zeros =
      fields.whole_numbers("leading_zero", 2, 2, min_setting_value, max_setting_value, "tracks 1 and 3, then track 2");
  if (!fields.complete()) return {400, fields.refusal()};
  std::vector<Step> steps;
  if (coercivity) {
    const bool high = *coercivity == "high";
    steps.push_back({"coercivity", [high](msr_device* d) { return high ? msr_set_hico(d) : msr_set_loco(d); }});
  }
  for (const int selection : bpi.value_or(std::vector<int>{})) {
    steps.push_back({"bpi", [selection](msr_device* d) { return msr_select_bpi(d, selection); }});
  }
  if (bpc) {
    // Settings the device took are those later writes are checked at.
    steps.push_back({"bpc", [this, v = *bpc](msr_device* d) {
                       const int result = msr_set_bpc(d, v[0], v[1], v[2]);
                       if (result == MSR_CMD_OK) remember_bits_per_character({v[0], v[1], v[2]});
                       return result;
                     }});
  }
  if (zeros) {
    steps.push_back({"leading_zero", [v = *zeros](msr_device* d) { return msr_set_leading_zero(d, v[0], v[1]); }});
  }
  if (steps.empty()) {
    return {400, Json{{"error", "name at least one of coercivity, bpi, bpc, leading_zero; nothing was sent"}}};
  }
  return run_device_commands("settings", steps.size(), [&](std::size_t index, msr_device* device) {
    return std::make_pair(steps[index].name, steps[index].send(device));
  });
}

ApiAnswer StationService::led(const Json& request) {
  static const std::vector<std::pair<std::string, int(MSR_CALL*)(msr_device*)>> leds = {{"off", msr_all_led_off},
                                                                                        {"on", msr_all_led_on},
                                                                                        {"green", msr_green_led_on},
                                                                                        {"yellow", msr_yellow_led_on},
                                                                                        {"red", msr_red_led_on}};
  std::vector<std::string> names;
  for (const auto& entry : leds) names.push_back(entry.first);
  RequestFields fields(request);
  const std::optional<std::string> led = fields.word("led", names);
  if (!fields.complete()) return {400, fields.refusal()};
  for (const auto& [name, send] : leds) {
    if (led == name) {
      return run_device_commands("led", 1, [&, fn = send](std::size_t, msr_device* device) {
        return std::make_pair(std::string("led"), fn(device));
      });
    }
  }
  return {400, Json{{"error", "\"led\" is missing: give one of off, on, green, yellow, red; nothing was sent"},
                    {"member", "led"}}};
}

}  // namespace tavex::station
