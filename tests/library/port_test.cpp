// SPDX-License-Identifier: MIT
// Opening and closing the port, exclusive use, bit rates and the version text.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "peer_fixture.h"

namespace tavex::test {
namespace {

// Whether another opener can take the port's lock now, as a second program
// using the library would try to.
bool port_is_free(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(Version, WritesTheVersionTextAndATerminator) {
  char buffer[40];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(MSR_GetDLL_Ver(buffer), MSR_SUCCESS);
  EXPECT_STREQ(buffer, "Tavex API v1.0");
  EXPECT_EQ(buffer[15], '#') << "15 bytes written";
  EXPECT_EQ(MSR_GetDLL_Ver(nullptr), MSR_PARAM_ERROR);
}

TEST(Open, ANameThatDoesNotExistFailsAndLeavesNoPort) {
  EXPECT_EQ(MSR_InitComm("/dev/tavex-no-such-port", 9600), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR) << "a frame that was not written is not reported as sent";
  EXPECT_EQ(MSR_InitComm(nullptr, 9600), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
}

TEST(Open, ADeviceThatIsNoSerialPortFailsToConfigureAndStaysOpen) {
  EXPECT_EQ(MSR_InitComm("/dev/null", 9600), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Reset(), MSR_CMD_OK) << "the device itself is open and takes the frame";
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR) << "closed";
}

class BitRate : public ::testing::TestWithParam<int> {};

TEST_P(BitRate, IsAcceptedOnAPty) {
  ScriptedPeer peer;
  if (!peer.available()) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  EXPECT_EQ(MSR_InitComm(peer.path().c_str(), GetParam()), MSR_SUCCESS);
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
}

// Standard rates, and rates that only termios2 can express.
INSTANTIATE_TEST_SUITE_P(Rates, BitRate, ::testing::Values(1200, 9600, 19200, 38400, 115200, 250000, 31250));

class RejectedBitRate : public ::testing::TestWithParam<int> {};

TEST_P(RejectedBitRate, FailsWithThePortLeftOpenUntilExitComm) {
  ScriptedPeer peer;
  if (!peer.available()) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  EXPECT_EQ(MSR_InitComm(peer.path().c_str(), GetParam()), MSR_LINK_ERROR);
  EXPECT_FALSE(port_is_free(peer.path())) << "still open";
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  EXPECT_TRUE(port_is_free(peer.path()));
}

INSTANTIATE_TEST_SUITE_P(Rates, RejectedBitRate, ::testing::Values(0, -1, -9600));

using ExclusiveUse = PeerTest;

TEST_F(ExclusiveUse, ASecondOpenerIsRefusedUntilThePortIsClosed) {
  peer.start();
  EXPECT_FALSE(port_is_free(peer.path()));
  MSR_ExitComm();
  EXPECT_TRUE(port_is_free(peer.path()));
}

TEST_F(ExclusiveUse, APortHeldByAnotherOpenerCannotBeOpened) {
  peer.start();
  MSR_ExitComm();
  const int other = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(MSR_InitComm(peer.path().c_str(), 9600), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR) << "nothing was opened";
  ::close(other);
}

TEST_F(ExclusiveUse, OpeningAnotherPortClosesTheFirst) {
  ScriptedPeer second;
  ASSERT_TRUE(second.available());
  second.expect(bytes_of_hex("1B 65")).send(bytes_of_hex("1B 79")).start();
  peer.start();  // the first port sees nothing
  ASSERT_EQ(MSR_InitComm(second.path().c_str(), 9600), MSR_SUCCESS);
  EXPECT_TRUE(port_is_free(peer.path()));
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  MSR_ExitComm();
  EXPECT_EQ(second.finish(), "");
}

}  // namespace
}  // namespace tavex::test
