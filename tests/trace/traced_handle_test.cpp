// SPDX-License-Identifier: MIT
// The handle API on the trace's link: every device command, the polls, the
// wait and its interrupt, and the card operations in one call, each with the
// lines the trace prints for it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "hex_dump.h"
#include "time_scale.h"
#include "tavexmsr_device.h"
#include "traced_device.h"

namespace tavex::test {
namespace {

const std::string ok = "status 0x30 (\"0\") success";

// The flat port closed again, and a device of the handle API open on the link.
class TracedHandle : public TracedDeviceTest {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TracedDeviceTest::SetUp());
    const std::size_t before = log.size();
    MSR_ExitComm();
    ASSERT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return e.outcome == "the application closed its port"; },
                             before));
    ASSERT_EQ(msr_open(link.c_str(), 9600, &dev), MSR_SUCCESS);
    ASSERT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return e.outcome == "the application opened its port"; },
                             before));
  }
  void TearDown() override {
    msr_close(dev);
    TracedDeviceTest::TearDown();
  }

  // Runs a blocking card operation while another thread swipes the card.
  int with_swipe(const std::function<int()>& operation) {
    std::thread swiper([this] {
      if (device->wait_until_armed(scaled(milliseconds(3000)))) device->swipe();
    });
    const int rc = operation();
    swiper.join();
    return rc;
  }

  msr_device* dev = nullptr;
};

unsigned char* counted(std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>& buffer, const std::string& hex_bytes) {
  const Bytes bytes = hex_bytes.empty() ? Bytes{} : bytes_of_hex(hex_bytes);
  buffer[0] = static_cast<unsigned char>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + 1);
  return buffer.data();
}

TEST_F(TracedHandle, EveryDeviceCommandDecodes) {
  int a = 0, b = 0;
  unsigned char co = 0;
  char model = 0;
  char firmware[MSR_FIRMWARE_BUFFER_SIZE] = {};
  msr_device* d = dev;
  const std::vector<ApiRow> rows = {
      {"msr_comm_test",
       [d](auto&) { EXPECT_EQ(msr_comm_test(d), MSR_CMD_OK); },
       {"->  link test", "<-  link test: ok"}},
      {"msr_reset", [d](auto&) { msr_reset(d); }, {"->  reset/cancel"}},
      {"msr_do_cancel", [d](auto&) { msr_do_cancel(d); }, {"->  reset/cancel"}},
      {"msr_all_led_on", [d](auto&) { msr_all_led_on(d); }, {"->  all LEDs on"}},
      {"msr_all_led_off", [d](auto&) { msr_all_led_off(d); }, {"->  all LEDs off"}},
      {"msr_green_led_on", [d](auto&) { msr_green_led_on(d); }, {"->  green LED on"}},
      {"msr_yellow_led_on", [d](auto&) { msr_yellow_led_on(d); }, {"->  yellow LED on"}},
      {"msr_red_led_on", [d](auto&) { msr_red_led_on(d); }, {"->  red LED on"}},
      {"msr_ram_test", [d](auto&) { EXPECT_EQ(msr_ram_test(d), 0x30); }, {"->  RAM test", "<-  RAM test: " + ok}},
      {"msr_sensor_test",
       [d](TracedDeviceTest& t) {
         msr_sensor_test(d);
         t.swipe();
       },
       {"->  sensor test armed", "<-  sensor test answer: " + ok}},
      {"msr_set_leading_zero",
       [d](auto&) { EXPECT_EQ(msr_set_leading_zero(d, 30, 10), 0x30); },
       {"->  set leading zeros 30,10", "<-  set leading zeros: " + ok}},
      {"msr_check_leading_zero",
       [&](auto&) { EXPECT_EQ(msr_check_leading_zero(d, &a, &b), MSR_CMD_OK); },
       {"->  check leading zeros", "<-  check leading zeros: leading zeros 30,10"}},
      {"msr_select_bpi",
       [d](auto&) { EXPECT_EQ(msr_select_bpi(d, 0x31), 0x30); },
       {"->  select BPI 49", "<-  select BPI: " + ok}},
      {"msr_set_bpc",
       [d](auto&) { EXPECT_EQ(msr_set_bpc(d, 6, 5, 5), 0x30); },
       {"->  set BPC 6,5,5", "<-  set BPC: " + ok + ", then 6,5,5"}},
      {"msr_set_loco",
       [d](auto&) { msr_set_loco(d); },
       {"->  set low coercivity", "<-  set low coercivity: ok (" + ok + ")"}},
      {"msr_set_hico",
       [d](auto&) { msr_set_hico(d); },
       {"->  set high coercivity", "<-  set high coercivity: ok (" + ok + ")"}},
      {"msr_get_co_status",
       [&](auto&) { EXPECT_EQ(msr_get_co_status(d, &co), MSR_CMD_OK); },
       {"->  coercivity status", "<-  coercivity status: coercivity \"H\""}},
      {"msr_get_device_model",
       [&](auto&) { EXPECT_EQ(msr_get_device_model(d, &model), MSR_CMD_OK); },
       {"->  model", "<-  model: model \"3\""}},
      {"msr_get_firmware_version",
       [&](auto&) { EXPECT_EQ(msr_get_firmware_version(d, firmware), MSR_CMD_OK); },
       {"->  firmware version", "<-  firmware version: firmware \"TVX 1.00\""}},
      {"msr_get_write_erase_status idle", [d](auto&) { EXPECT_EQ(msr_get_write_erase_status(d), MSR_NO_DATA); }, {}},
      {"msr_wait_answer interrupted",
       [d](auto&) {
         msr_interrupt(d);
         EXPECT_EQ(msr_wait_answer(d, 1000), MSR_INTERRUPTED);
       },
       {}},
  };
  check_rows(rows);
}

TEST_F(TracedHandle, CardOperationsDecode) {
  std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3> raw{};
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  msr_device* d = dev;
  const std::vector<ApiRow> rows = {
      {"msr_write, msr_wait_answer, msr_get_write_erase_status",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(msr_write(d, "HANDLE", "42", ""), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(msr_wait_answer(d, static_cast<int>(scaled(milliseconds(3000)).count())), 1);
         EXPECT_EQ(msr_get_write_erase_status(d), 0x30);
       },
       {"->  write armed: track 1 \"HANDLE\", track 2 \"42\", track 3 \"\"", "<-  write answer: " + ok}},
      {"msr_read, msr_get_track_data",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(msr_read(d), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(msr_wait_answer(d, static_cast<int>(scaled(milliseconds(3000)).count())), 1);
         EXPECT_EQ(msr_get_track_data(d, t1, t2, t3), 0x30);
       },
       {"->  read armed", "<-  read answer: track 1 \"HANDLE\", track 2 \"42\", track 3 \"\"; " + ok}},
      {"msr_erase",
       [d](TracedDeviceTest& t) {
         EXPECT_EQ(msr_erase(d, 3), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(msr_wait_answer(d, static_cast<int>(scaled(milliseconds(3000)).count())), 1);
         EXPECT_EQ(msr_get_write_erase_status(d), 0x30);
       },
       {"->  erase armed 3", "<-  erase answer: " + ok}},
      {"msr_raw_write, msr_raw_read, msr_get_raw_read_data",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(msr_raw_write(d, counted(raw[0], "01 FF"), counted(raw[1], ""), counted(raw[2], "")), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(msr_wait_answer(d, static_cast<int>(scaled(milliseconds(3000)).count())), 1);
         EXPECT_EQ(msr_get_write_erase_status(d), 0x30);
         EXPECT_EQ(msr_raw_read(d), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(msr_wait_answer(d, static_cast<int>(scaled(milliseconds(3000)).count())), 1);
         EXPECT_EQ(msr_get_raw_read_data(d, raw[0].data(), raw[1].data(), raw[2].data()), 0x30);
       },
       {"->  raw write armed: track 1 [01 FF], track 2 [], track 3 []", "<-  raw write answer: " + ok,
        "->  raw read armed", "<-  raw read answer: track 1 [01 FF], track 2 [], track 3 []; " + ok}},
      {"msr_write_card",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(
             static_cast<TracedHandle&>(t).with_swipe([&] { return msr_write_card(d, 3000, "ONE CALL", "7", ""); }),
             0x30);
       },
       {"->  write armed: track 1 \"ONE CALL\", track 2 \"7\", track 3 \"\"", "<-  write answer: " + ok}},
      {"msr_read_card",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(static_cast<TracedHandle&>(t).with_swipe([&] { return msr_read_card(d, 3000, t1, t2, t3); }), 0x30);
       },
       {"->  read armed", "<-  read answer: track 1 \"ONE CALL\", track 2 \"7\", track 3 \"\"; " + ok}},
      {"msr_raw_write_card",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(static_cast<TracedHandle&>(t).with_swipe([&] {
           return msr_raw_write_card(d, 3000, counted(raw[0], ""), counted(raw[1], ""), counted(raw[2], "0F"));
         }),
                   0x30);
       },
       {"->  raw write armed: track 1 [], track 2 [], track 3 [0F]", "<-  raw write answer: " + ok}},
      {"msr_erase_card",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(static_cast<TracedHandle&>(t).with_swipe([&] { return msr_erase_card(d, 3000, 7); }), 0x30);
       },
       {"->  erase armed 7", "<-  erase answer: " + ok}},
      {"msr_raw_read_card",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(static_cast<TracedHandle&>(t).with_swipe(
                       [&] { return msr_raw_read_card(d, 3000, raw[0].data(), raw[1].data(), raw[2].data()); }),
                   0x30);
       },
       {"->  raw read armed", "<-  raw read answer: track 1 [], track 2 [], track 3 []; " + ok}},
      {"msr_read_card timed out",
       [&](auto&) { EXPECT_EQ(msr_read_card(d, 30, t1, t2, t3), MSR_NO_DATA); },
       {"->  read armed", "->  reset/cancel: ends the armed read"}},
  };
  check_rows(rows);
}

}  // namespace
}  // namespace tavex::test
