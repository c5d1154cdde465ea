// SPDX-License-Identifier: MIT
// A test with the library's port open on a virtual reader/encoder, and the
// helpers that card operations need: wait for a poll to bring an answer.
//
// The card round-trip suites also run on a real encoder: TAVEX_TEST_PORT
// names its port (TAVEX_TEST_BAUD its bit rate, 9600 when unset), and each
// card operation then waits for a person to swipe a card. Their cases on that
// port are skipped when TAVEX_TEST_PORT is not set.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavexmsr.h"
#include "time_scale.h"
#include "virtual_device.h"

namespace tavex::test {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Calls a poll until it returns non-zero or the time runs out; returns the
// last result (0 when nothing came).
inline int poll_until_answer(const std::function<int()>& poll, milliseconds within = scaled(milliseconds(3000))) {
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

// Where a test's device is: the virtual device in this process, or the real
// encoder on the port that TAVEX_TEST_PORT names.
enum class Target { virtual_device, test_port };

inline const char* target_name(Target target) { return target == Target::virtual_device ? "Virtual" : "TestPort"; }
inline void PrintTo(Target target, std::ostream* os) { *os << target_name(target); }

class EmulatorTest : public ::testing::Test {
 protected:
  // The virtual device's options for tests: the card is swiped 5 ms after an
  // operation is armed rather than the program's 50, so card operations cost
  // the tests little time.
  static emulator::Options quick_options() {
    emulator::Options options;
    options.swipe_after = milliseconds(5);
    return options;
  }

  // Starts a device with these options and opens the library's port on it;
  // call it inside ASSERT_NO_FATAL_FAILURE.
  void start(emulator::Options options = quick_options()) {
    try {
      device = std::make_unique<emulator::VirtualDevice>(std::move(options));
    } catch (const std::exception& e) {
      FAIL() << "the virtual device did not start: " << e.what();
    }
    ASSERT_EQ(MSR_InitComm(device->port_path().c_str(), 9600), MSR_SUCCESS) << device->port_path();
  }

  // Opens the library's port on the target: a virtual device started with
  // quick_options(), or the test port (skipped when TAVEX_TEST_PORT is unset).
  void open(Target target) {
    if (target == Target::virtual_device) {
      start();
      return;
    }
    const char* port = std::getenv("TAVEX_TEST_PORT");
    if (port == nullptr || *port == '\0') {
      GTEST_SKIP() << "TAVEX_TEST_PORT names no port of a real encoder";
    }
    const char* baud = std::getenv("TAVEX_TEST_BAUD");
    const int rate = baud != nullptr && *baud != '\0' ? std::atoi(baud) : 9600;
    ASSERT_EQ(MSR_InitComm(port, rate), MSR_SUCCESS) << port << " at " << rate << " bit/s";
    ASSERT_EQ(MSR_CommTest(), MSR_CMD_OK) << "no encoder answers the link test on " << port;
    on_test_port = true;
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
    return await_card("write", MSR_Get_Write_Erase_Status);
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
    return await_card("raw write", MSR_Get_Write_Erase_Status);
  }

  int erase(int selection) {
    const int sent = MSR_Erase(selection);
    if (sent != MSR_CMD_OK) {
      return sent;
    }
    return await_card("erase", MSR_Get_Write_Erase_Status);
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
    result.status = await_card("read", [&] { return MSR_GetTrackData(t1, t2, t3); });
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
    result.status = await_card(
        "raw read", [&] { return MSR_Get_RawRead_Data(buffers[0].data(), buffers[1].data(), buffers[2].data()); });
    for (std::size_t t = 0; t < 3; ++t) {
      result.tracks[t].assign(buffers[t].begin() + 1, buffers[t].begin() + 1 + buffers[t][0]);
    }
    return result;
  }

  // Waits until the device's state satisfies a condition: a command that reads
  // no reply has no answer to wait for, so a test looks at what it changed.
  bool wait_for_state(const std::function<bool(const emulator::DeviceState&)>& condition,
                      milliseconds within = scaled(milliseconds(2000))) {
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
  bool on_test_port = false;

 private:
  // The answer of an armed card operation. On the test port a person swipes
  // the card, so the prompt says which operation and the wait is long.
  int await_card(const char* operation, const std::function<int()>& poll) {
    if (!on_test_port) {
      return poll_until_answer(poll);
    }
    std::cerr << "swipe a card for the " << operation << "..." << std::endl;
    return poll_until_answer(poll, scaled(milliseconds(60000)));
  }
};

// The same, started with quick_options() before each test.
class StartedEmulatorTest : public EmulatorTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
};

}  // namespace tavex::test
