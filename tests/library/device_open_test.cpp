// SPDX-License-Identifier: MIT
// Making and ending devices: only a port that is open and configured makes
// one, a failed open leaves nothing open, devices are independent of each
// other and of the flat API's port.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "device_fixture.h"
#include "port_lock.h"

namespace tavex::test {
namespace {

// A pointer that msr_open must overwrite on failure.
char stale_target;
msr_device* const stale = reinterpret_cast<msr_device*>(&stale_target);

// Each cause of a failed open is left in errno, by msr_open and by
// MSR_InitComm alike, whatever the closing calls after it did to errno.
TEST(DeviceOpen, FailuresSetTheDeviceToNullLeaveNothingOpenAndLeaveTheCauseInErrno) {
  ScriptedPeer peer;
  if (!peer.available()) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tavex-open-causes-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string regular_file = (folder / "card.txt").string();
  std::ofstream(regular_file) << "card data";
  struct Case {
    const char* what;
    std::string port;
    int baud;
    int result;
    int cause;
  };
  const Case cases[] = {
      {"no such port", "/dev/tavex-no-such-port", 9600, MSR_LINK_ERROR, ENOENT},
      {"a folder on the way that is a file", regular_file + "/ttyUSB0", 9600, MSR_LINK_ERROR, ENOTDIR},
      {"not a serial port", "/dev/null", 9600, MSR_LINK_ERROR, ENOTTY},
      {"a regular file", regular_file, 9600, MSR_LINK_ERROR, ENOTTY},
      {"a directory", folder.string(), 9600, MSR_LINK_ERROR, EISDIR},
      {"rate 0", peer.path(), 0, MSR_LINK_ERROR, EINVAL},
      {"negative rate", peer.path(), -9600, MSR_LINK_ERROR, EINVAL},
  };
  for (const Case& c : cases) {
    msr_device* device = stale;
    errno = 0;
    EXPECT_EQ(msr_open(c.port.c_str(), c.baud, &device), c.result) << c.what;
    EXPECT_EQ(errno, c.cause) << c.what << ": " << std::strerror(errno);
    EXPECT_EQ(device, nullptr) << c.what;
    EXPECT_TRUE(port_is_free(peer.path())) << c.what << ": a port that failed to configure is closed";
    errno = 0;
    EXPECT_EQ(MSR_InitComm(c.port.c_str(), c.baud), c.result) << c.what;
    EXPECT_EQ(errno, c.cause) << c.what << " (MSR_InitComm): " << std::strerror(errno);
    MSR_ExitComm();
  }
  msr_device* device = stale;
  errno = 0;
  EXPECT_EQ(msr_open(nullptr, 9600, &device), MSR_PARAM_ERROR);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(device, nullptr);
  errno = 0;
  EXPECT_EQ(msr_open(peer.path().c_str(), 9600, nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(MSR_InitComm(nullptr, 9600), MSR_LINK_ERROR);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(port_is_free(peer.path()));
  msr_close(nullptr);  // a no-op
  std::filesystem::remove_all(folder);
}

// A port in use, by another device or by another program's lock as this
// library takes it, is refused with EBUSY, as TIOCEXCL refuses it to others.
TEST(DeviceOpen, APortInUseIsRefusedWhetherByADeviceOrByTheFlatApi) {
  ScriptedPeer peer;
  if (!peer.available()) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  msr_device* first = nullptr;
  ASSERT_EQ(msr_open(peer.path().c_str(), 9600, &first), MSR_SUCCESS);
  msr_device* second = stale;
  errno = 0;
  EXPECT_EQ(msr_open(peer.path().c_str(), 9600, &second), MSR_LINK_ERROR);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(second, nullptr);
  errno = 0;
  EXPECT_EQ(MSR_InitComm(peer.path().c_str(), 9600), MSR_LINK_ERROR);
  EXPECT_EQ(errno, EBUSY);
  msr_close(first);
  EXPECT_TRUE(port_is_free(peer.path()));
  ASSERT_EQ(MSR_InitComm(peer.path().c_str(), 9600), MSR_SUCCESS);
  errno = 0;
  EXPECT_EQ(msr_open(peer.path().c_str(), 9600, &second), MSR_LINK_ERROR) << "held by the flat API";
  EXPECT_EQ(errno, EBUSY);
  MSR_ExitComm();

  const int holder = open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  errno = 0;
  EXPECT_EQ(msr_open(peer.path().c_str(), 9600, &second), MSR_LINK_ERROR) << "held by another program";
  EXPECT_EQ(errno, EBUSY);
  close(holder);
}

TEST(DeviceOpen, TwoDevicesAndTheFlatApiEachTalkToTheirOwnPort) {
  ScriptedPeer a, b, flat;
  if (!a.available() || !b.available() || !flat.available()) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  a.expect(bytes_of_hex("1B 65")).send(bytes_of_hex("1B 79")).start();
  b.expect(bytes_of_hex("1B 87")).send(bytes_of_hex("1B 30")).start();
  flat.expect(bytes_of_hex("1B 76")).send(bytes_of_hex("1B 54 56 58 20 31 2E 30 30")).start();
  msr_device* da = nullptr;
  msr_device* db = nullptr;
  ASSERT_EQ(msr_open(a.path().c_str(), 9600, &da), MSR_SUCCESS);
  ASSERT_EQ(msr_open(b.path().c_str(), 19200, &db), MSR_SUCCESS);
  ASSERT_EQ(MSR_InitComm(flat.path().c_str(), 9600), MSR_SUCCESS);
  EXPECT_EQ(msr_comm_test(da), MSR_CMD_OK);
  EXPECT_EQ(msr_ram_test(db), MSR_STATUS_OK);
  char firmware[MSR_FIRMWARE_BUFFER_SIZE];
  EXPECT_EQ(MSR_Get_Firmware_Version(firmware), MSR_CMD_OK);
  EXPECT_STREQ(firmware, "TVX 1.00");
  msr_close(da);
  msr_close(db);
  MSR_ExitComm();
  EXPECT_EQ(a.finish(), "");
  EXPECT_EQ(b.finish(), "");
  EXPECT_EQ(flat.finish(), "");
}

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A device holds its port and one wake-up descriptor (an eventfd), so that
// about 500 fit under the common limit of 1024 descriptors; all of them go
// with the device.
TEST(DeviceOpen, ADeviceHoldsTwoDescriptorsAndFreesThemOnClose) {
  ScriptedPeer a, b;
  if (!a.available() || !b.available()) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  const std::size_t before = open_descriptors();
  msr_device* da = nullptr;
  msr_device* db = nullptr;
  ASSERT_EQ(msr_open(a.path().c_str(), 9600, &da), MSR_SUCCESS);
  ASSERT_EQ(msr_open(b.path().c_str(), 9600, &db), MSR_SUCCESS);
  EXPECT_EQ(open_descriptors() - before, 4U);
  msr_close(da);
  msr_close(db);
  EXPECT_EQ(open_descriptors(), before);
}

using DeviceLinkFailure = DeviceTest;

TEST_F(DeviceLinkFailure, AfterAHangUpEveryCallIsALinkErrorAndTheOsErrorSaysWhy) {
  EXPECT_EQ(msr_last_os_error(device), 0) << "no failure yet";
  peer.hang_up().start();
  ASSERT_EQ(peer.finish(), "");
  char text[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(msr_get_track_data(device, text, text, text), MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(device), EIO);
  EXPECT_EQ(msr_wait_answer(device, 1000), MSR_LINK_ERROR);
  EXPECT_EQ(msr_comm_test(device), MSR_LINK_ERROR);
  EXPECT_EQ(msr_read_card(device, 1000, text, text, text), MSR_LINK_ERROR);
  EXPECT_NE(msr_last_os_error(device), 0);
  EXPECT_EQ(msr_last_os_error(nullptr), 0);
}

TEST_F(DeviceLinkFailure, ATimeOutIsReportedAsOne) {
  peer.expect(bytes_of_hex("1B 65")).start();
  EXPECT_EQ(msr_comm_test(device), MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(device), ETIMEDOUT);
}

}  // namespace
}  // namespace tavex::test
