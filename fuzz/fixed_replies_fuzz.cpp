// SPDX-License-Identifier: MIT
// Every command that reads a fixed-size reply, and the completion poll, on the
// in-memory port, with whatever the device answers. Each command gets the
// same answer queued afresh after its send. A result is always one the header
// names for that command, and outputs change only on success.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "fuzz_input.h"
#include "link/memory.h"
#include "tavexmsr.h"

namespace {

namespace memory = tavex::link::memory;
using tavex::fuzz::ExactBytes;

// Outputs of the commands that have some, each on the heap at its documented
// size and filled with a marker first.
struct Outputs {
  static constexpr unsigned char marker = 0xA5;
  std::unique_ptr<int[]> leading_zero{new int[2]};
  std::unique_ptr<unsigned char[]> coercivity{new unsigned char[1]};
  std::unique_ptr<char[]> model{new char[1]};
  std::unique_ptr<char[]> firmware{new char[MSR_FIRMWARE_BUFFER_SIZE]};

  Outputs() {
    std::memset(leading_zero.get(), marker, 2 * sizeof(int));
    coercivity[0] = marker;
    model[0] = static_cast<char>(marker);
    std::memset(firmware.get(), marker, MSR_FIRMWARE_BUFFER_SIZE);
  }

  bool untouched() const {
    const auto* a = reinterpret_cast<const unsigned char*>(leading_zero.get());
    bool same = coercivity[0] == marker && static_cast<unsigned char>(model[0]) == marker;
    for (std::size_t i = 0; i < 2 * sizeof(int); ++i) same = same && a[i] == marker;
    for (std::size_t i = 0; i < MSR_FIRMWARE_BUFFER_SIZE; ++i) {
      same = same && static_cast<unsigned char>(firmware[i]) == marker;
    }
    return same;
  }
};

enum class Returns { acknowledgement, status };

struct FixedReplyCommand {
  const char* name;
  Returns returns;
  std::function<int(Outputs&)> call;
  bool firmware = false;  // writes the firmware text and its NUL
};

const FixedReplyCommand commands[] = {
    {"MSR_CommTest", Returns::acknowledgement, [](Outputs&) { return MSR_CommTest(); }},
    {"MSR_Ram_Test", Returns::status, [](Outputs&) { return MSR_Ram_Test(); }},
    {"MSR_Set_Leading_Zero", Returns::status, [](Outputs&) { return MSR_Set_Leading_Zero(61, 22); }},
    {"MSR_Check_Leading_Zero", Returns::acknowledgement,
     [](Outputs& o) { return MSR_Check_Leading_Zero(&o.leading_zero[0], &o.leading_zero[1]); }},
    {"MSR_Select_BPI", Returns::status, [](Outputs&) { return MSR_Select_BPI(0xD2); }},
    {"MSR_Set_BPC", Returns::status, [](Outputs&) { return MSR_Set_BPC(7, 5, 5); }},
    {"MSR_Set_HiCo", Returns::acknowledgement, [](Outputs&) { return MSR_Set_HiCo(); }},
    {"MSR_Set_LoCo", Returns::acknowledgement, [](Outputs&) { return MSR_Set_LoCo(); }},
    {"MSR_Get_CoStatus", Returns::acknowledgement, [](Outputs& o) { return MSR_Get_CoStatus(o.coercivity.get()); }},
    {"MSR_Get_Device_Model", Returns::acknowledgement, [](Outputs& o) { return MSR_Get_Device_Model(o.model.get()); }},
    {"MSR_Get_Firmware_Version", Returns::acknowledgement,
     [](Outputs& o) { return MSR_Get_Firmware_Version(o.firmware.get()); }, true},
};

void check_result(const FixedReplyCommand& command, int result, const Outputs& outputs) {
  TAVEX_FUZZ_CHECK(result == MSR_LINK_ERROR || result == MSR_REPLY_ERROR ||
                   (command.returns == Returns::acknowledgement ? result == MSR_CMD_OK : result >= 0 && result <= 255));
  if (result == MSR_LINK_ERROR || result == MSR_REPLY_ERROR) {
    TAVEX_FUZZ_CHECK(outputs.untouched());
  }
  if (result == MSR_CMD_OK && command.firmware) {
    TAVEX_FUZZ_CHECK(outputs.firmware[MSR_FIRMWARE_BUFFER_SIZE - 1] == '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ExactBytes answer(data, size);
  memory::reset();
  MSR_InitComm("memory", 9600);
  for (const FixedReplyCommand& command : commands) {
    Outputs outputs;
    // A send discards what is queued, so the answer goes in once the frame is out.
    memory::answer_next_send(answer.data(), answer.size());
    check_result(command, command.call(outputs), outputs);
  }
  // The completion poll takes the answer as it is queued, until it finds nothing.
  memory::device_sends(answer.data(), answer.size());
  for (std::size_t calls = 0; calls <= answer.size(); ++calls) {
    const int result = MSR_Get_Write_Erase_Status();
    TAVEX_FUZZ_CHECK(result >= MSR_REPLY_ERROR && result <= 255);
    if (result == MSR_NO_DATA) {
      break;
    }
  }
  MSR_ExitComm();
  return 0;
}
