// SPDX-License-Identifier: MIT
#include "port_probe.h"

#include <thread>

#include "port_diagnosis.h"
#include "result_words.h"
#include "tavexmsr_device.h"

namespace tavex::tool {

namespace {

// The link test's reply: ESC "y".
constexpr std::size_t link_test_reply_bytes = 2;

ProbeResult probe_port(const std::string& path, int baud) {
  msr_device* device = nullptr;
  if (msr_open(path.c_str(), baud, &device) != MSR_SUCCESS) {
    const int cause = failed_open_error();
    return {false, "cannot open it: " + diagnose_open_failure(path, baud, cause)};
  }
  const int result = msr_comm_test(device);
  const int os_error = result == MSR_LINK_ERROR ? msr_last_os_error(device) : 0;
  msr_close(device);
  if (result == MSR_CMD_OK) return {true, "the link test was answered as this device answers it"};
  return {false, explain_failure(result, CallKind::fixed_reply, link_test_reply_bytes, os_error)};
}

}  // namespace

std::vector<ProbeResult> probe_ports(const std::vector<std::string>& paths, int baud) {
  std::vector<ProbeResult> results(paths.size());
  {
    std::vector<std::jthread> probes;
    for (std::size_t index = 0; index < paths.size(); ++index) {
      probes.emplace_back([&, index] { results[index] = probe_port(paths[index], baud); });
    }
  }  // every probe has ended here
  return results;
}

}  // namespace tavex::tool
