// SPDX-License-Identifier: MIT
// The commands without track data, through a pty: frames byte for byte, reply
// sizes, result mapping, outputs written only on success, time-outs.
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "peer_fixture.h"

namespace tavex::test {
namespace {

struct SendOnlyCase {
  const char* name;
  std::function<int()> call;
  const char* frame;
};

class SendOnlyCommand : public PeerTest, public ::testing::WithParamInterface<SendOnlyCase> {};

TEST_P(SendOnlyCommand, SendsItsFrameAndReadsNoReply) {
  // The device's answer, if any, stays queued for a poll: it must not be read.
  peer.expect(bytes_of_hex(GetParam().frame)).send(bytes_of_hex("1B 30")).start();
  EXPECT_EQ(GetParam().call(), MSR_CMD_OK);
}

INSTANTIATE_TEST_SUITE_P(Commands, SendOnlyCommand,
                         ::testing::Values(SendOnlyCase{"Reset", [] { return MSR_Reset(); }, "1B 61"},
                                           SendOnlyCase{"DoCancel", [] { return MSR_DoCancel(); }, "1B 61"},
                                           SendOnlyCase{"Read", [] { return MSR_Read(); }, "1B 72"},
                                           SendOnlyCase{"RawRead", [] { return MSR_Raw_Read(); }, "1B 6D"},
                                           SendOnlyCase{"EraseAll", [] { return MSR_Erase(7); }, "1B 63 07"},
                                           SendOnlyCase{"EraseLowByteOnly", [] { return MSR_Erase(0x1D2); },
                                                        "1B 63 D2"},
                                           SendOnlyCase{"AllLedOff", [] { return MSR_All_LED_Off(); }, "1B 81"},
                                           SendOnlyCase{"AllLedOn", [] { return MSR_All_LED_On(); }, "1B 82"},
                                           SendOnlyCase{"GreenLedOn", [] { return MSR_Green_LED_On(); }, "1B 83"},
                                           SendOnlyCase{"YellowLedOn", [] { return MSR_Yellow_LED_On(); }, "1B 84"},
                                           SendOnlyCase{"RedLedOn", [] { return MSR_Red_LED_On(); }, "1B 85"},
                                           SendOnlyCase{"SensorTest", [] { return MSR_Sensor_Test(); }, "1B 86"}),
                         tavex::test::CaseName{});

struct FixedReplyCase {
  const char* name;
  std::function<int()> call;
  const char* frame;
  const char* reply;
  int expected;
};

class FixedReplyCommand : public PeerTest, public ::testing::WithParamInterface<FixedReplyCase> {};

TEST_P(FixedReplyCommand, MapsItsReply) {
  peer.expect(bytes_of_hex(GetParam().frame)).send(bytes_of_hex(GetParam().reply)).start();
  EXPECT_EQ(GetParam().call(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FixedReplyCommand,
    ::testing::Values(
        FixedReplyCase{"CommTestAcknowledged", [] { return MSR_CommTest(); }, "1B 65", "1B 79", MSR_CMD_OK},
        FixedReplyCase{"CommTestWrongAnswer", [] { return MSR_CommTest(); }, "1B 65", "1B 78", MSR_REPLY_ERROR},
        FixedReplyCase{"CommTestNoEscape", [] { return MSR_CommTest(); }, "1B 65", "79 79", MSR_REPLY_ERROR},
        FixedReplyCase{"RamTestOk", [] { return MSR_Ram_Test(); }, "1B 87", "1B 30", 48},
        FixedReplyCase{"RamTestStatus", [] { return MSR_Ram_Test(); }, "1B 87", "1B 41", 65},
        FixedReplyCase{"RamTestStatusFF", [] { return MSR_Ram_Test(); }, "1B 87", "1B FF", 255},
        FixedReplyCase{"RamTestNoEscape", [] { return MSR_Ram_Test(); }, "1B 87", "41 30", MSR_REPLY_ERROR},
        FixedReplyCase{"SetLeadingZero", [] { return MSR_Set_Leading_Zero(0x3D, 0x12D); }, "1B 7A 3D 2D", "1B 30", 48},
        FixedReplyCase{"SelectBpiLowByte", [] { return MSR_Select_BPI(0x1D2); }, "1B 62 D2", "1B 30", 48},
        FixedReplyCase{"SelectBpiStatus", [] { return MSR_Select_BPI(0x4B); }, "1B 62 4B", "1B 31", 0x31},
        FixedReplyCase{"SetBpc", [] { return MSR_Set_BPC(0x4B, 0x35, 0x35); }, "1B 6F 4B 35 35", "1B 30 4B 35 35", 48},
        FixedReplyCase{"SetBpcNoEscape", [] { return MSR_Set_BPC(7, 5, 5); }, "1B 6F 07 05 05", "30 30 07 05 05",
                       MSR_REPLY_ERROR},
        FixedReplyCase{"SetHiCoAnySecondByte", [] { return MSR_Set_HiCo(); }, "1B 78", "1B 41", MSR_CMD_OK},
        FixedReplyCase{"SetLoCoAnySecondByte", [] { return MSR_Set_LoCo(); }, "1B 79", "1B 00", MSR_CMD_OK},
        FixedReplyCase{"SetLoCoNoEscape", [] { return MSR_Set_LoCo(); }, "1B 79", "30 30", MSR_REPLY_ERROR}),
    tavex::test::CaseName{});

using ValueCommands = PeerTest;

TEST_F(ValueCommands, CheckLeadingZeroSetsBothValues) {
  peer.expect(bytes_of_hex("1B 6C")).send(bytes_of_hex("1B 3D 2D")).start();
  int a = -7, b = -7;
  EXPECT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_CMD_OK);
  EXPECT_EQ(a, 61);
  EXPECT_EQ(b, 45);
}

TEST_F(ValueCommands, CoStatusModelAndFirmwareStoreTheirAnswers) {
  peer.expect(bytes_of_hex("1B 64"))
      .send(bytes_of_hex("1B 48"))
      .expect(bytes_of_hex("1B 74"))
      .send(bytes_of_hex("1B 33 53"))
      .expect(bytes_of_hex("1B 76"))
      .send(bytes_of_hex("1B") + bytes_of_text("REV 2.31"))
      .start();
  unsigned char status = 0;
  EXPECT_EQ(MSR_Get_CoStatus(&status), MSR_CMD_OK);
  EXPECT_EQ(status, 0x48);
  char model[2] = {'x', 'y'};
  EXPECT_EQ(MSR_Get_Device_Model(model), MSR_CMD_OK);
  EXPECT_EQ(model[0], '3');
  EXPECT_EQ(model[1], 'y') << "the model is one byte, without a terminator";
  char firmware[12];
  std::memset(firmware, '#', sizeof firmware);
  EXPECT_EQ(MSR_Get_Firmware_Version(firmware), MSR_CMD_OK);
  EXPECT_STREQ(firmware, "REV 2.31");
  EXPECT_EQ(firmware[9], '#') << "exactly 9 bytes are written";
}

TEST_F(ValueCommands, OutputsAreUntouchedOnFailure) {
  // A short reply (-1), then a reply without ESC (-2), for each value command.
  peer.expect(bytes_of_hex("1B 6C"))
      .send(bytes_of_hex("1B 3D"))
      .expect(bytes_of_hex("1B 6C"))
      .send(bytes_of_hex("30 3D 2D"))
      .expect(bytes_of_hex("1B 64"))
      .send(bytes_of_hex("30 48"))
      .expect(bytes_of_hex("1B 74"))
      .send(bytes_of_hex("30 33 53"))
      .expect(bytes_of_hex("1B 76"))
      .send(bytes_of_hex("1B 52 45 56"))
      .start();
  int a = -7, b = -7;
  EXPECT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_REPLY_ERROR);
  EXPECT_EQ(a, -7);
  EXPECT_EQ(b, -7);
  unsigned char status = 0xEE;
  EXPECT_EQ(MSR_Get_CoStatus(&status), MSR_REPLY_ERROR);
  EXPECT_EQ(status, 0xEE);
  char model = 'x';
  EXPECT_EQ(MSR_Get_Device_Model(&model), MSR_REPLY_ERROR);
  EXPECT_EQ(model, 'x');
  char firmware[9] = "unset";
  EXPECT_EQ(MSR_Get_Firmware_Version(firmware), MSR_LINK_ERROR);
  EXPECT_STREQ(firmware, "unset");
}

TEST_F(ValueCommands, NullOutputsAreRefusedWithoutSending) {
  peer.start();  // nothing may reach the device
  int a = 0;
  EXPECT_EQ(MSR_Check_Leading_Zero(nullptr, &a), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Check_Leading_Zero(&a, nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Get_CoStatus(nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Get_Device_Model(nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Get_Firmware_Version(nullptr), MSR_PARAM_ERROR);
}

TEST_F(ValueCommands, BuzzerSendsNothing) {
  peer.start();
  unsigned char byte = 1;
  EXPECT_EQ(MSR_CtrlBUZZ(&byte, 2), MSR_CMD_OK);
  EXPECT_EQ(MSR_CtrlBUZZ(nullptr, 0), MSR_CMD_OK);
}

using CommandExchange = PeerTest;

TEST_F(CommandExchange, StaleInputIsDiscardedBeforeTheFrameIsSent) {
  peer.send_now(bytes_of_hex("1B 78 1B 79 00 41"));
  peer.expect(bytes_of_hex("1B 65")).send(bytes_of_hex("1B 79")).start();
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
}

TEST_F(CommandExchange, FramesSentBackToBackAllReachTheDevice) {
  // The device reads late: a frame written in full is never taken back by the
  // next command's send.
  peer.wait(milliseconds(200)).expect(bytes_of_hex("1B 83 1B 84 1B 61 1B 65")).send(bytes_of_hex("1B 79")).start();
  EXPECT_EQ(MSR_Green_LED_On(), MSR_CMD_OK);
  EXPECT_EQ(MSR_Yellow_LED_On(), MSR_CMD_OK);
  EXPECT_EQ(MSR_Reset(), MSR_CMD_OK);
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
}

TEST_F(CommandExchange, ReplyInPiecesWithinTheIntervalIsAssembled) {
  peer.expect(bytes_of_hex("1B 76"))
      .wait(milliseconds(300))  // the first byte may take up to the total time-out
      .send_slowly(bytes_of_hex("1B") + bytes_of_text("ABCDEFGH"), milliseconds(40))
      .start();
  char firmware[9] = {};
  EXPECT_EQ(MSR_Get_Firmware_Version(firmware), MSR_CMD_OK);
  EXPECT_STREQ(firmware, "ABCDEFGH");
}

TEST_F(CommandExchange, NoReplyTimesOutAfterTheTotalTimeOut) {
  peer.expect(bytes_of_hex("1B 65")).start();
  int result = 0;
  const auto took = time_of([&] { result = MSR_CommTest(); });
  EXPECT_EQ(result, MSR_LINK_ERROR);
  EXPECT_GE(took, milliseconds(1000));  // 1000 ms + 1 ms per byte
  EXPECT_LT(took, scaled(milliseconds(2500)));
}

TEST_F(CommandExchange, SilenceAfterAByteEndsTheReceiveAfterTheInterval) {
  peer.expect(bytes_of_hex("1B 87")).send(bytes_of_hex("1B")).start();
  int result = 0;
  const auto took = time_of([&] { result = MSR_Ram_Test(); });
  EXPECT_EQ(result, MSR_LINK_ERROR);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, scaled_below(milliseconds(800), milliseconds(1000)))
      << "ended by the 100 ms interval, not the 1 s total";
}

TEST_F(CommandExchange, AGapLongerThanTheIntervalFailsTheReceive) {
  peer.expect(bytes_of_hex("1B 6F 07 05 05"))
      .send(bytes_of_hex("1B 30"))
      .wait(milliseconds(250))
      .send(bytes_of_hex("07 05 05"))
      .expect(bytes_of_hex("1B 65"))
      .send(bytes_of_hex("1B 79"))
      .start();
  EXPECT_EQ(MSR_Set_BPC(7, 5, 5), MSR_LINK_ERROR);
  // The late bytes arrive meanwhile; the next command's send discards them.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
}

TEST_F(CommandExchange, ShortReplyIsALinkError) {
  peer.expect(bytes_of_hex("1B 6F 4B 35 35")).send(bytes_of_hex("1B 30")).start();
  EXPECT_EQ(MSR_Set_BPC(0x4B, 0x35, 0x35), MSR_LINK_ERROR);
}

}  // namespace
}  // namespace tavex::test
