// SPDX-License-Identifier: MIT
// The library on the trace's link, the trace in front of the virtual device:
// every export of the flat API and the card cycles, each with the lines the
// trace prints for it; and the same bytes on both sides of the proxy.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "../emulator/emulator_fixture.h"
#include "hex_dump.h"
#include "trace_lines.h"
#include "traced_device.h"

namespace tavex::test {
namespace {

const std::string ok = "status 0x30 (\"0\") success";

class TracedApi : public TracedDeviceTest {};

unsigned char* counted(std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>& buffer, const std::string& hex_bytes) {
  const Bytes bytes = hex_bytes.empty() ? Bytes{} : bytes_of_hex(hex_bytes);
  buffer[0] = static_cast<unsigned char>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + 1);
  return buffer.data();
}

TEST_F(TracedApi, EveryFlatExportDecodes) {
  int a = 0, b = 0;
  unsigned char co = 0;
  char model = 0;
  char firmware[MSR_FIRMWARE_BUFFER_SIZE] = {};
  char version[MSR_VERSION_BUFFER_SIZE] = {};
  unsigned char buzz = 0;
  unsigned char hex_out[8] = {};
  const std::vector<ApiRow> rows = {
      {"MSR_CommTest", [](auto&) { EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK); }, {"->  link test", "<-  link test: ok"}},
      {"MSR_Reset", [](auto&) { EXPECT_EQ(MSR_Reset(), MSR_CMD_OK); }, {"->  reset/cancel"}},
      {"MSR_DoCancel", [](auto&) { EXPECT_EQ(MSR_DoCancel(), MSR_CMD_OK); }, {"->  reset/cancel"}},
      {"MSR_All_LED_On", [](auto&) { MSR_All_LED_On(); }, {"->  all LEDs on"}},
      {"MSR_All_LED_Off", [](auto&) { MSR_All_LED_Off(); }, {"->  all LEDs off"}},
      {"MSR_Green_LED_On", [](auto&) { MSR_Green_LED_On(); }, {"->  green LED on"}},
      {"MSR_Yellow_LED_On", [](auto&) { MSR_Yellow_LED_On(); }, {"->  yellow LED on"}},
      {"MSR_Red_LED_On", [](auto&) { MSR_Red_LED_On(); }, {"->  red LED on"}},
      {"MSR_Ram_Test", [](auto&) { EXPECT_EQ(MSR_Ram_Test(), 0x30); }, {"->  RAM test", "<-  RAM test: " + ok}},
      {"MSR_Sensor_Test",
       [](TracedDeviceTest& t) {
         MSR_Sensor_Test();
         t.swipe();
       },
       {"->  sensor test armed", "<-  sensor test answer: " + ok}},
      {"MSR_Set_Leading_Zero",
       [](auto&) { EXPECT_EQ(MSR_Set_Leading_Zero(40, 20), 0x30); },
       {"->  set leading zeros 40,20", "<-  set leading zeros: " + ok}},
      {"MSR_Check_Leading_Zero",
       [&](auto&) { EXPECT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_CMD_OK); },
       {"->  check leading zeros", "<-  check leading zeros: leading zeros 40,20"}},
      {"MSR_Select_BPI",
       [](auto&) { EXPECT_EQ(MSR_Select_BPI(0x21), 0x30); },
       {"->  select BPI 33", "<-  select BPI: " + ok}},
      {"MSR_Select_BPI refused",
       [](auto&) { EXPECT_EQ(MSR_Select_BPI(0x55), 0x33); },
       {"->  select BPI 85",
        "<-  select BPI: status 0x33 (\"3\") an argument value is outside what the command accepts"}},
      {"MSR_Set_BPC",
       [](auto&) { EXPECT_EQ(MSR_Set_BPC(7, 5, 5), 0x30); },
       {"->  set BPC 7,5,5", "<-  set BPC: " + ok + ", then 7,5,5"}},
      {"MSR_Set_LoCo",
       [](auto&) { EXPECT_EQ(MSR_Set_LoCo(), MSR_CMD_OK); },
       {"->  set low coercivity", "<-  set low coercivity: ok (" + ok + ")"}},
      {"MSR_Get_CoStatus low",
       [&](auto&) { EXPECT_EQ(MSR_Get_CoStatus(&co), MSR_CMD_OK); },
       {"->  coercivity status", "<-  coercivity status: coercivity \"L\""}},
      {"MSR_Set_HiCo",
       [](auto&) { EXPECT_EQ(MSR_Set_HiCo(), MSR_CMD_OK); },
       {"->  set high coercivity", "<-  set high coercivity: ok (" + ok + ")"}},
      {"MSR_Get_Device_Model",
       [&](auto&) { EXPECT_EQ(MSR_Get_Device_Model(&model), MSR_CMD_OK); },
       {"->  model", "<-  model: model \"3\""}},
      {"MSR_Get_Firmware_Version",
       [&](auto&) { EXPECT_EQ(MSR_Get_Firmware_Version(firmware), MSR_CMD_OK); },
       {"->  firmware version", "<-  firmware version: firmware \"TVX 1.00\""}},
      // These send nothing: the trace stays quiet.
      {"MSR_CtrlBUZZ", [&](auto&) { EXPECT_EQ(MSR_CtrlBUZZ(&buzz, 1), MSR_CMD_OK); }, {}},
      {"MSR_GetDLL_Ver", [&](auto&) { EXPECT_EQ(MSR_GetDLL_Ver(version), MSR_SUCCESS); }, {}},
      {"MSR_Get_Write_Erase_Status idle", [](auto&) { EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_NO_DATA); }, {}},
      {"ASCII_HEX and CaulaHex",
       [&](auto&) {
         (void)ASCII_HEX("4");
         CaulaHex("4142", hex_out);
       },
       {}},
  };
  check_rows(rows);
}

TEST_F(TracedApi, CardCyclesDecode) {
  std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3> raw{};
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  const std::vector<ApiRow> rows = {
      {"MSR_Write",
       [](TracedDeviceTest& t) {
         EXPECT_EQ(MSR_Write("B1234^DOE", "1234=56", "99"), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x30);
       },
       {"->  write armed: track 1 \"B1234^DOE\", track 2 \"1234=56\", track 3 \"99\"", "<-  write answer: " + ok}},
      {"MSR_Read",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(MSR_Read(), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(poll_until_answer([&] { return MSR_GetTrackData(t1, t2, t3); }), 0x30);
         EXPECT_STREQ(t1, "B1234^DOE");
       },
       {"->  read armed", "<-  read answer: track 1 \"B1234^DOE\", track 2 \"1234=56\", track 3 \"99\"; " + ok}},
      {"MSR_Raw_Write",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(MSR_Raw_Write(counted(raw[0], "AA 1B 3F"), counted(raw[1], "01 02"), counted(raw[2], "")),
                   MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x30);
       },
       {"->  raw write armed: track 1 [AA 1B 3F], track 2 [01 02], track 3 []", "<-  raw write answer: " + ok}},
      {"MSR_Raw_Read",
       [&](TracedDeviceTest& t) {
         EXPECT_EQ(MSR_Raw_Read(), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(poll_until_answer([&] { return MSR_Get_RawRead_Data(raw[0].data(), raw[1].data(), raw[2].data()); }),
                   0x30);
       },
       // The raw write left track 3 as it was: the character write's "99" in 5 bits a character.
       {"->  raw read armed", "<-  raw read answer: track 1 [AA 1B 3F], track 2 [01 02], track 3 [D4 E7 F2]; " + ok}},
      {"MSR_Erase",
       [](TracedDeviceTest& t) {
         EXPECT_EQ(MSR_Erase(7), MSR_CMD_OK);
         t.swipe();
         EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x30);
       },
       {"->  erase armed 7", "<-  erase answer: " + ok}},
      {"MSR_Read then MSR_DoCancel",
       [](TracedDeviceTest& t) {
         EXPECT_EQ(MSR_Read(), MSR_CMD_OK);
         ASSERT_TRUE(t.device->wait_until_armed(scaled(milliseconds(2000))));
         EXPECT_EQ(MSR_DoCancel(), MSR_CMD_OK);
       },
       {"->  read armed", "->  reset/cancel: ends the armed read"}},
  };
  check_rows(rows);
}

// Hex pairs of each line of the device's own trace that starts with prefix.
Bytes bytes_in_device_trace(const std::string& trace, const std::string& prefix) {
  Bytes bytes;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    bytes = bytes + bytes_of_hex(rest.substr(0, rest.find("  ")));
  }
  return bytes;
}

TEST_F(TracedApi, BothSidesSeeTheSameBytes) {
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int a = 0, b = 0;
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  EXPECT_EQ(MSR_Set_BPC(7, 5, 5), 0x30);
  EXPECT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_CMD_OK);
  // An ESC in a track breaks the frame: the device answers at once.
  EXPECT_EQ(MSR_Write("%B?;\x1b", "1", ""), MSR_CMD_OK);
  EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x32);
  EXPECT_EQ(MSR_Write("HELLO", "22", "33"), MSR_CMD_OK);
  swipe();
  EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x30);
  EXPECT_EQ(MSR_Read(), MSR_CMD_OK);
  swipe();
  EXPECT_NE(poll_until_answer([&] { return MSR_GetTrackData(t1, t2, t3); }), MSR_NO_DATA);
  MSR_ExitComm();
  ASSERT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return e.kind == trace::EventKind::port; }, 3));
  device->stop();

  Bytes to_device, to_application;
  for (const trace::TraceEvent& event : exchanges()) {
    Bytes& side = event.direction == trace::Direction::to_device ? to_device : to_application;
    side = side + event.raw;
  }
  const std::string trace = device_trace.str();
  EXPECT_EQ(hex(to_device), hex(bytes_in_device_trace(trace, "host> ")));
  EXPECT_EQ(hex(to_application), hex(bytes_in_device_trace(trace, "device< ")));
  EXPECT_GT(to_application.size(), 20u);
}

}  // namespace
}  // namespace tavex::test
