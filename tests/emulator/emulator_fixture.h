// SPDX-License-Identifier: MIT
// A test with the library's port open on a virtual reader/encoder, and the
// helpers that card operations need: wait for a poll to bring an answer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavexmsr.h"
#include "virtual_device.h"

namespace tavex::test {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Calls a poll until it returns non-zero or the time runs out; returns the
// last result (0 when nothing came).
inline int poll_until_answer(const std::function<int()>& poll, milliseconds within = milliseconds(3000)) {
  const auto until = Clock::now() + within;
  for (;;) {
    const int rc = poll();
    if (rc != MSR_NO_DATA || Clock::now() >= until) {
      return rc;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
}

inline milliseconds time_of(const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Three strings read from a card, and the status of the read.
struct CharacterRead {
  int status = 0;
  std::array<std::string, 3> tracks;
};

// Three counted records from a raw read (a track without a section: empty).
struct RawRead {
  int status = 0;
  std::array<std::vector<std::uint8_t>, 3> tracks;
};

class EmulatorTest : public ::testing::Test {
 protected:
  // Starts a device with these options and opens the library's port on it;
  // call it inside ASSERT_NO_FATAL_FAILURE.
  void start(emulator::Options options = {}) {
    try {
      device = std::make_unique<emulator::VirtualDevice>(std::move(options));
    } catch (const std::exception& e) {
      FAIL() << "the virtual device did not start: " << e.what();
    }
    ASSERT_EQ(MSR_InitComm(device->port_path().c_str(), 9600), MSR_SUCCESS) << device->port_path();
  }

  void TearDown() override {
    MSR_ExitComm();
    device.reset();
  }

  // A character write, swiped, and its completion status.
  int write_characters(const std::string& t1, const std::string& t2, const std::string& t3) {
    const int sent = MSR_Write(t1.c_str(), t2.c_str(), t3.c_str());
    if (sent != MSR_CMD_OK) {
      return sent;
    }
    return poll_until_answer(MSR_Get_Write_Erase_Status);
  }

  int write_raw(std::array<std::vector<std::uint8_t>, 3> records) {
    std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3> buffers{};
    for (std::size_t t = 0; t < 3; ++t) {
      buffers[t][0] = static_cast<unsigned char>(records[t].size());
      std::copy(records[t].begin(), records[t].end(), buffers[t].begin() + 1);
    }
    const int sent = MSR_Raw_Write(buffers[0].data(), buffers[1].data(), buffers[2].data());
    if (sent != MSR_CMD_OK) {
      return sent;
    }
    return poll_until_answer(MSR_Get_Write_Erase_Status);
  }

  int erase(int selection) {
    const int sent = MSR_Erase(selection);
    if (sent != MSR_CMD_OK) {
      return sent;
    }
    return poll_until_answer(MSR_Get_Write_Erase_Status);
  }

  CharacterRead read_characters() {
    CharacterRead result;
    if (MSR_Read() != MSR_CMD_OK) {
      result.status = MSR_LINK_ERROR;
      return result;
    }
    char t1[MSR_TRACK_BUFFER_SIZE] = {};
    char t2[MSR_TRACK_BUFFER_SIZE] = {};
    char t3[MSR_TRACK_BUFFER_SIZE] = {};
    result.status = poll_until_answer([&] { return MSR_GetTrackData(t1, t2, t3); });
    result.tracks = {t1, t2, t3};
    return result;
  }

  RawRead read_raw() {
    RawRead result;
    if (MSR_Raw_Read() != MSR_CMD_OK) {
      result.status = MSR_LINK_ERROR;
      return result;
    }
    std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3> buffers{};
    result.status =
        poll_until_answer([&] { return MSR_Get_RawRead_Data(buffers[0].data(), buffers[1].data(), buffers[2].data()); });
    for (std::size_t t = 0; t < 3; ++t) {
      result.tracks[t].assign(buffers[t].begin() + 1, buffers[t].begin() + 1 + buffers[t][0]);
    }
    return result;
  }

  // Waits until the device's state satisfies a condition. A command that
  // reads no reply must be seen by the device before the next command's send,
  // which discards whatever the device has not yet taken off the line.
  bool wait_for_state(const std::function<bool(const emulator::DeviceState&)>& condition,
                      milliseconds within = milliseconds(2000)) {
    const auto until = Clock::now() + within;
    while (!condition(device->state())) {
      if (Clock::now() >= until) {
        return false;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
  }

  std::unique_ptr<emulator::VirtualDevice> device;
};

// The same, started with the default options before each test.
class StartedEmulatorTest : public EmulatorTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
};

}  // namespace tavex::test
