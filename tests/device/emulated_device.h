// SPDX-License-Identifier: MIT
// A virtual reader/encoder with a device of the handle API open on it, and
// card cycles through the one-call operations.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tavexmsr_device.h"
#include "virtual_device.h"

namespace tavex::test {

// The longest a card operation waits in these tests; the virtual device
// swipes long before.
inline constexpr int swipe_timeout_ms = 10000;

struct EmulatedDevice {
  // Starts the virtual device and opens a device on it; check ok() (a failure
  // was already reported).
  explicit EmulatedDevice(emulator::Options options = {}) {
    try {
      emulator = std::make_unique<emulator::VirtualDevice>(std::move(options));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the virtual device did not start: " << e.what();
      return;
    }
    const int rc = msr_open(emulator->port_path().c_str(), 9600, &device);
    EXPECT_EQ(rc, MSR_SUCCESS) << emulator->port_path();
  }
  ~EmulatedDevice() { msr_close(device); }
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  bool ok() const { return device != nullptr; }

  std::unique_ptr<emulator::VirtualDevice> emulator;
  msr_device* device = nullptr;
};

// A character write and a read back: empty when the card read back exactly,
// otherwise what went wrong.
inline std::string character_cycle(msr_device* device, const std::array<std::string, 3>& tracks) {
  const int written = msr_write_card(device, swipe_timeout_ms, tracks[0].c_str(), tracks[1].c_str(), tracks[2].c_str());
  if (written != MSR_STATUS_OK) {
    return std::string("write: ") + msr_result_text(written);
  }
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  const int read = msr_read_card(device, swipe_timeout_ms, t1, t2, t3);
  if (read != MSR_STATUS_OK) {
    return std::string("read: ") + msr_result_text(read);
  }
  if (tracks[0] != t1 || tracks[1] != t2 || tracks[2] != t3) {
    return "read back " + std::string(t1) + " | " + t2 + " | " + t3 + " for " + tracks[0] + " | " + tracks[1] + " | " +
           tracks[2];
  }
  return "";
}

// A raw write and a raw read back of three records (last bytes not zero).
inline std::string raw_cycle(msr_device* device, const std::array<std::vector<unsigned char>, 3>& records) {
  std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3> out{};
  for (std::size_t t = 0; t < 3; ++t) {
    out[t][0] = static_cast<unsigned char>(records[t].size());
    std::copy(records[t].begin(), records[t].end(), out[t].begin() + 1);
  }
  const int written = msr_raw_write_card(device, swipe_timeout_ms, out[0].data(), out[1].data(), out[2].data());
  if (written != MSR_STATUS_OK) {
    return std::string("raw write: ") + msr_result_text(written);
  }
  std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3> in{};
  const int read = msr_raw_read_card(device, swipe_timeout_ms, in[0].data(), in[1].data(), in[2].data());
  if (read != MSR_STATUS_OK) {
    return std::string("raw read: ") + msr_result_text(read);
  }
  for (std::size_t t = 0; t < 3; ++t) {
    const std::vector<unsigned char> got(in[t].begin() + 1, in[t].begin() + 1 + in[t][0]);
    if (got != records[t]) {
      return "raw track " + std::to_string(t + 1) + " read back differently";
    }
  }
  return "";
}

}  // namespace tavex::test
