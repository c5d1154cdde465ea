// SPDX-License-Identifier: MIT
// Feeds arbitrary device answers to the library's reply parsers on the
// in-memory port. The first input byte picks the operation; the rest is what
// the device sends. Track buffers are exactly the documented size and live on
// the heap, so that any write past them is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/memory.h"
#include "tavexmsr.h"

namespace {

namespace memory = tavex::link::memory;

// The polls are called until they find nothing more, as an application would;
// each call consumes at least one byte, so this ends.
template <class Poll>
void poll_until_empty(Poll poll) {
  for (std::size_t calls = 0; calls < memory::queue_capacity && poll() != MSR_NO_DATA; ++calls) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  memory::reset();
  MSR_InitComm("memory", 9600);
  memory::device_sends(data + 1, size - 1);

  std::vector<char> t1(MSR_TRACK_BUFFER_SIZE), t2(MSR_TRACK_BUFFER_SIZE), t3(MSR_TRACK_BUFFER_SIZE);
  std::vector<unsigned char> r1(MSR_TRACK_BUFFER_SIZE), r2(MSR_TRACK_BUFFER_SIZE), r3(MSR_TRACK_BUFFER_SIZE);
  switch (data[0] % 4) {
    case 0:
      poll_until_empty([&] { return MSR_GetTrackData(t1.data(), t2.data(), t3.data()); });
      break;
    case 1:
      poll_until_empty([&] { return MSR_Get_RawRead_Data(r1.data(), r2.data(), r3.data()); });
      break;
    case 2:
      poll_until_empty([] { return MSR_Get_Write_Erase_Status(); });
      break;
    default: {
      // The fixed replies: each command takes what is queued after its send,
      // so the answer is queued again for each.
      int a = 0, b = 0;
      unsigned char status = 0;
      char model = 0;
      std::vector<char> firmware(MSR_FIRMWARE_BUFFER_SIZE);
      MSR_CommTest();
      memory::device_sends(data + 1, size - 1);
      MSR_Check_Leading_Zero(&a, &b);
      memory::device_sends(data + 1, size - 1);
      MSR_Get_CoStatus(&status);
      memory::device_sends(data + 1, size - 1);
      MSR_Get_Device_Model(&model);
      memory::device_sends(data + 1, size - 1);
      MSR_Get_Firmware_Version(firmware.data());
      break;
    }
  }
  MSR_ExitComm();
  return 0;
}
