// SPDX-License-Identifier: MIT
// The card answers that the receive benchmarks collect, on Linux and under
// Wine: a three-track answer and a raw answer of 229 bytes each.
#pragma once

#include <cstdint>
#include <vector>

#include "tavexmsr_device.h"

namespace tavex::bench {

// A three-track answer of 229 bytes: 76, 37 and 104 characters.
inline std::vector<std::uint8_t> three_track_answer() {
  std::vector<std::uint8_t> a = {0x1B, 0x73, 0x1B, 0x01};
  for (int i = 0; i < 76; ++i) a.push_back(static_cast<std::uint8_t>('A' + i % 26));
  a.insert(a.end(), {0x1B, 0x02});
  for (int i = 0; i < 37; ++i) a.push_back(static_cast<std::uint8_t>('0' + i % 10));
  a.insert(a.end(), {0x1B, 0x03});
  for (int i = 0; i < 104; ++i) a.push_back(static_cast<std::uint8_t>('0' + i % 10));
  a.insert(a.end(), {0x3F, 0x1C, 0x1B, 0x30});
  return a;
}

// A raw answer of 229 bytes: counted tracks of 100, 50 and 64 bytes.
inline std::vector<std::uint8_t> raw_answer() {
  std::vector<std::uint8_t> a = {0x1B, 0x73};
  const int counts[] = {100, 50, 64};
  for (int track = 1; track <= 3; ++track) {
    a.insert(a.end(), {0x1B, static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(counts[track - 1])});
    for (int i = 0; i < counts[track - 1]; ++i) a.push_back(static_cast<std::uint8_t>(i * 7 + track));
  }
  a.insert(a.end(), {0x3F, 0x1C, 0x1B, 0x30});
  return a;
}

// Collects a queued answer with the matching poll; true when it parsed.
inline bool collect_answer(msr_device* device, bool raw) {
  if (raw) {
    unsigned char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
    return msr_get_raw_read_data(device, t1, t2, t3) == MSR_STATUS_OK;
  }
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  return msr_get_track_data(device, t1, t2, t3) == MSR_STATUS_OK;
}

}  // namespace tavex::bench
