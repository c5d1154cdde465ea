// SPDX-License-Identifier: MIT
// tavex-msr set: the device's settings (coercivity, BPI, BPC, leading zeros).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "port_listing.h"
#include "tavexmsr_device.h"
#include "tool_error.h"
#include "track_format.h"

namespace tavex::tool {

namespace {

struct SetArguments {
  std::string coercivity;
  std::string bpi;
  std::vector<std::string> bpc;
  std::vector<std::string> leading_zero;
};

// One setting to apply: its name, its values, and the call that applies it,
// returning the device's status (or MSR_CMD_OK for the coercivity commands,
// whose reply carries none).
struct Setting {
  std::string name;
  std::vector<int> values;
  std::function<int(msr_device*)> apply;
  std::size_t reply_bytes = 2;
  bool has_status = true;
};

std::vector<int> parse_values(const std::vector<std::string>& texts, const std::string& what) {
  std::vector<int> values;
  for (const std::string& text : texts) values.push_back(parse_byte_value(text, what));
  return values;
}

// Every value is checked before anything is sent, so that a typing error
// leaves the device as it was.
std::vector<Setting> settings_to_apply(const SetArguments& arguments) {
  std::vector<Setting> settings;
  if (arguments.coercivity == "high") settings.push_back({"coercivity", {}, msr_set_hico, 2, false});
  if (arguments.coercivity == "low") settings.push_back({"coercivity", {}, msr_set_loco, 2, false});
  if (!arguments.bpi.empty()) {
    const int value = parse_byte_value(arguments.bpi, "--bpi");
    settings.push_back(
        {"bpi", {value}, [value](msr_device* device) { return msr_select_bpi(device, value); }, 2, true});
  }
  if (!arguments.bpc.empty()) {
    const std::vector<int> v = parse_values(arguments.bpc, "--bpc");
    settings.push_back({"bpc", v, [v](msr_device* device) { return msr_set_bpc(device, v[0], v[1], v[2]); }, 5, true});
  }
  if (!arguments.leading_zero.empty()) {
    const std::vector<int> v = parse_values(arguments.leading_zero, "--leading-zero");
    settings.push_back(
        {"leading_zero", v, [v](msr_device* device) { return msr_set_leading_zero(device, v[0], v[1]); }, 2, true});
  }
  if (settings.empty()) {
    throw ToolError(ExitCode::usage, "nothing to set: give --coercivity, --bpi, --bpc or --leading-zero");
  }
  return settings;
}

void report_setting(Report& report, const Setting& setting, const std::string& value_text,
                    std::optional<std::uint8_t> status) {
  if (report.json()) {
    Json entry;
    entry["name"] = setting.name;
    entry["values"] = setting.values;
    if (setting.name == "coercivity") entry["value"] = value_text;
    entry["ok"] = !status || *status == MSR_STATUS_OK;
    if (status) entry["status"] = status_json(*status);
    report.doc()["settings"].push_back(std::move(entry));
    return;
  }
  std::string line = setting.name + " " + value_text + ": ";
  line += status ? explain_status(*status) : "done";
  report.line(line);
}

void run_set(Report& report, const GlobalOptions& options, const SetArguments& arguments) {
  const std::vector<Setting> settings = settings_to_apply(arguments);
  if (report.json()) report.doc()["settings"] = Json::array();
  DeviceSession session(options);
  for (const Setting& setting : settings) {
    std::string value_text = setting.name == "coercivity" ? arguments.coercivity : std::string();
    for (const int value : setting.values) value_text += (value_text.empty() ? "" : ",") + std::to_string(value);
    const std::string what = "setting " + setting.name + " " + value_text;
    const int result = setting.apply(session.device());
    if (!setting.has_status) {
      require_acknowledged(session.device(), result, what, setting.reply_bytes);
      report_setting(report, setting, value_text, std::nullopt);
      continue;
    }
    const std::uint8_t status = require_status(session.device(), result, what, setting.reply_bytes);
    report_setting(report, setting, value_text, status);
    require_success_status(status, what);
  }
}

}  // namespace

void add_set_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<SetArguments>();
  CLI::App* command = app.add_subcommand("set", "Change the device's coercivity, BPI, BPC or leading zeros");
  command->add_option("--coercivity", arguments->coercivity, "Select high or low coercivity")
      ->check(CLI::IsMember({"high", "low"}));
  command->add_option("--bpi", arguments->bpi, "Select a recording density (the device's selection value)");
  command->add_option("--bpc", arguments->bpc, "Bits per character of tracks 1, 2 and 3, such as 7,5,5")
      ->delimiter(',')
      ->expected(3);
  command
      ->add_option("--leading-zero", arguments->leading_zero,
                   "Zero bits before the data: tracks 1 and 3, then track 2, such as 61,22")
      ->delimiter(',')
      ->expected(2);
  command->footer(
      "Values are decimal or hex (0xD2), 0 to 255, passed to the device unchanged. Several settings may be\n"
      "given at once; they are applied in the order coercivity, BPI, BPC, leading zeros, and the first one the\n"
      "device refuses ends the run. The virtual device takes --bpi as the track in the high four bits and\n"
      "0 (75 bpi) or 1 (210 bpi) in the low four: 0x21 is 210 bpi on track 2.\n\n"
      "Examples:\n"
      "  tavex-msr --port " +
      std::string(example_port) +
      " set --coercivity high\n"
      "  tavex-msr --port " +
      std::string(example_port) + " set --bpc 7,5,5 --leading-zero 61,22");
  registry.add(command, [&options, arguments](Report& report) { run_set(report, options, *arguments); });
}

}  // namespace tavex::tool
