// SPDX-License-Identifier: MIT
#include "port_probe.h"

#include "port_diagnosis.h"
#include "result_words.h"
#include "tavexmsr.h"

namespace tavex::tool {

namespace {

// The link test's reply: ESC "y".
constexpr std::size_t link_test_reply_bytes = 2;

}  // namespace

ProbeResult probe_port(const std::string& path, int baud) {
  if (MSR_InitComm(path.c_str(), baud) != MSR_SUCCESS) {
    MSR_ExitComm();
    return {false, "cannot open it: " + diagnose_open_failure(path, baud)};
  }
  const int result = MSR_CommTest();
  MSR_ExitComm();
  if (result == MSR_CMD_OK) return {true, "the link test was answered as this device answers it"};
  return {false, explain_failure(result, CallKind::fixed_reply, link_test_reply_bytes)};
}

}  // namespace tavex::tool
