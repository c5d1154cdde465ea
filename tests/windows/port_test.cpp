// SPDX-License-Identifier: MIT
// Opening and closing a COM port through the DLL under Wine: port names,
// configuration failures and bit rates on the Win32 path; a send that the
// line's flow control stops.
//
// Not shown here, because Wine cannot show it (win32_calls_test.cpp shows it
// on a fake kernel32 instead):
//  - exclusive use: the DLL opens with no sharing, but under Wine a second
//    CreateFileA of an open port succeeds (the Linux tests check exclusive use
//    of the POSIX transport);
//  - a positive rate that the driver refuses outright: Wine's SetCommState
//    takes any rate and maps odd ones to 38400, which the DLL reads back and
//    refuses as a rate not applied (shown below with 31250);
//  - queue sizes: SetupComm does nothing under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "case_name.h"
#include "scripted_peer.h"
#include "tavexmsr.h"

namespace tavex::test {
namespace {

// A COM port that the Wine prefix maps to /dev/null: it opens, and every serial
// call on it fails (see wine-run).
constexpr char unconfigurable_port[] = "COM9";

class MissingPort : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingPort, FailsAndLeavesNoPort) {
  EXPECT_EQ(MSR_InitComm(GetParam(), 9600), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR) << "a frame that was not written is not reported as sent";
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Names, MissingPort, ::testing::Values("COM42", "\\\\.\\COM42", "NOSUCHPORT", "", nullptr));

TEST(Open, APortWhoseConfigurationFailsStaysOpenUntilExitComm) {
  EXPECT_EQ(MSR_InitComm(unconfigurable_port, 9600), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Reset(), MSR_CMD_OK) << "the device itself is open and takes the frame";
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR) << "closed";
}

class RejectedBitRate : public ::testing::TestWithParam<int> {};

TEST_P(RejectedBitRate, FailsWithThePortLeftOpenUntilExitComm) {
  ScriptedPeer peer;
  ASSERT_TRUE(peer.available()) << peer.problem();
  peer.expect(bytes_of_hex("1B 61")).start();
  EXPECT_EQ(MSR_InitComm(peer.path().c_str(), GetParam()), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Reset(), MSR_CMD_OK) << "still open: the frame reaches the device";
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR) << "closed";
  EXPECT_EQ(peer.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Rates, RejectedBitRate, ::testing::Values(0, -1, -9600, 31250));

struct OpenCase {
  std::string name;
  std::string port;
  int baud;
};

class OpenedPort : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenedPort, CarriesAnExchange) {
  ScriptedPeer peer;
  ASSERT_TRUE(peer.available()) << peer.problem();
  peer.expect(bytes_of_hex("1B 65")).send(bytes_of_hex("1B 79")).start();
  ASSERT_EQ(MSR_InitComm(GetParam().port.c_str(), GetParam().baud), MSR_SUCCESS);
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(peer.finish(), "");
}

// Names are handed to Windows as they are: COM1 to COM9 open plain or in the
// \\.\ form, higher ports in the \\.\ form only.
INSTANTIATE_TEST_SUITE_P(Names, OpenedPort,
                         ::testing::Values(OpenCase{"Plain", peer_port, 9600},
                                           OpenCase{"DeviceNamespace", std::string("\\\\.\\") + peer_port, 9600},
                                           OpenCase{"AboveCom9", peer_port_above_com9, 9600},
                                           OpenCase{"Rate1200", peer_port, 1200},
                                           OpenCase{"Rate115200", peer_port, 115200}),
                         CaseName{});

TEST(Send, AFrameThatCannotBeWrittenInTimeIsALinkError) {
  ScriptedPeer peer;
  ASSERT_TRUE(peer.available()) << peer.problem();
  ASSERT_EQ(MSR_InitComm(peer.path().c_str(), 9600), MSR_SUCCESS);
  peer.pause_host_output().start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the XOFF arrives
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR) << "the write time-out ended the write short";
  EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(peer.finish(), "");
}

// XON (11) and XOFF (13) are data on the line whatever the driver had set:
// with the pty's own software flow control on, a raw track carrying them
// reads back whole.
TEST(Open, TheLineIsRawWhateverItsFlowControlWas) {
  ScriptedPeer peer;
  ASSERT_TRUE(peer.available()) << peer.problem();
  peer.set_software_flow_control();
  ASSERT_EQ(MSR_InitComm(peer.path().c_str(), 9600), MSR_SUCCESS);
  peer.send_now(bytes_of_hex("1B 73 1B 01 06 05 41 11 42 13 43 3F 1C 1B 30"));
  peer.start();
  unsigned char t1[MSR_TRACK_BUFFER_SIZE] = {}, t2[MSR_TRACK_BUFFER_SIZE] = {}, t3[MSR_TRACK_BUFFER_SIZE] = {};
  EXPECT_EQ(MSR_Get_RawRead_Data(t1, t2, t3), 0x30);
  EXPECT_EQ(Bytes(t1, t1 + 7), bytes_of_hex("06 05 41 11 42 13 43"));
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(peer.finish(), "");
}

TEST(Open, OpeningAnotherPortReplacesTheFirst) {
  ScriptedPeer peer;
  ASSERT_TRUE(peer.available()) << peer.problem();
  peer.expect(bytes_of_hex("1B 65")).send(bytes_of_hex("1B 79")).start();
  EXPECT_EQ(MSR_InitComm(unconfigurable_port, 9600), MSR_LINK_ERROR);
  ASSERT_EQ(MSR_InitComm(peer.path().c_str(), 9600), MSR_SUCCESS);
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(peer.finish(), "");
}

}  // namespace
}  // namespace tavex::test
