// SPDX-License-Identifier: MIT
// The words of msr_result_text for every code and status byte.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "tavexmsr_device.h"

namespace {

TEST(ResultText, NamesEachCodeOfTheLibrary) {
  EXPECT_STREQ(msr_result_text(MSR_LINK_ERROR),
               "the serial link failed: no port, a failed write, or no complete answer in time");
  EXPECT_STREQ(msr_result_text(MSR_REPLY_ERROR), "the device's reply broke the protocol's layout");
  EXPECT_STREQ(msr_result_text(MSR_PARAM_ERROR),
               "an argument was invalid (a null pointer, or data too long for one frame)");
  EXPECT_STREQ(msr_result_text(MSR_INTERRUPTED), "the wait was interrupted (msr_interrupt)");
  // A card operation's time-out, printed after "no card: ", never reads as success.
  EXPECT_STREQ(msr_result_text(MSR_NO_DATA),
               "no answer from the device in time (or, from a poll, none yet); for a call that returns no device "
               "status, 0 is MSR_SUCCESS");
  EXPECT_STREQ(msr_result_text(MSR_STATUS_OK), "success (the device reports success)");
}

TEST(ResultText, NamesEveryOtherStatusByteByItsValue) {
  EXPECT_STREQ(msr_result_text(0x31), "device status 0x31 (\"1\")");
  EXPECT_STREQ(msr_result_text(0x01), "device status 0x01");
  EXPECT_STREQ(msr_result_text(0x20), "device status 0x20") << "a space is not shown as a character";
  EXPECT_STREQ(msr_result_text(0xFF), "device status 0xFF");
  std::set<std::string> distinct;
  for (int status = 0; status <= 255; ++status) {
    const char* text = msr_result_text(status);
    ASSERT_NE(text, nullptr) << status;
    distinct.insert(text);
  }
  EXPECT_EQ(distinct.size(), 256u) << "each status byte has words of its own";
}

TEST(ResultText, AnythingElseIsAnUnknownCodeNeverNull) {
  for (const int code : {-5, -100, 256, 1000, INT_MIN, INT_MAX}) {
    EXPECT_STREQ(msr_result_text(code), "unknown result code") << code;
  }
}

}  // namespace
