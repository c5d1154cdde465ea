// SPDX-License-Identifier: MIT
// Opening and closing the port, exclusive use, bit rates and the version text.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "case_name.h"
#include "peer_fixture.h"
#include "port_lock.h"

namespace tavex::test {
namespace {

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

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

struct NotAPortCase {
  std::string name;
  std::function<std::string(const std::filesystem::path& folder)> make;  // returns the path to open
};

class NotASerialPort : public ::testing::TestWithParam<NotAPortCase> {};

// A regular file would get its content overwritten by the next command's
// frame, a FIFO would hand the frame back as the reply: such a device is
// closed at once, as if it had not opened, and nothing is written to it.
TEST_P(NotASerialPort, IsClosedAtOnceAndNeverWrittenTo) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tavex-not-a-port-" + std::to_string(getpid()) + "-" + GetParam().name);
  std::filesystem::create_directories(folder);
  const std::string path = GetParam().make(folder);
  // The default device keeps the wake-up descriptor of its waits from its first
  // open on: made here, before counting.
  EXPECT_EQ(MSR_InitComm("/dev/tavex-no-such-port", 9600), MSR_LINK_ERROR);
  const std::size_t descriptors = open_descriptors();

  EXPECT_EQ(MSR_InitComm(path.c_str(), 9600), MSR_LINK_ERROR);
  EXPECT_EQ(open_descriptors(), descriptors) << "nothing stays open";
  EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR) << "no port, so no frame is written";
  if (std::filesystem::is_regular_file(path)) {
    std::ifstream in(path, std::ios::binary);
    std::string content(64, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_EQ(content, "card data");
  }
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, NotASerialPort,
    ::testing::Values(NotAPortCase{"RegularFile",
                                   [](const std::filesystem::path& folder) {
                                     const std::string path = folder / "file";
                                     std::ofstream(path) << "card data";
                                     return path;
                                   }},
                      NotAPortCase{"Fifo",
                                   [](const std::filesystem::path& folder) {
                                     const std::string path = folder / "fifo";
                                     EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                                     return path;
                                   }},
                      NotAPortCase{"DevNull", [](const std::filesystem::path&) { return std::string("/dev/null"); }}),
    CaseName{});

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
