// SPDX-License-Identifier: MIT
// tcp:// and rfc2217:// ports through a real network serial server (ser2net)
// to the virtual device's pty: commands and raw tracks holding the bytes that
// Telnet and the framing treat specially, the line that RFC 2217 sets on the
// pty, and the server killed in the middle of an answer. Skipped where
// ser2net is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "serial_server.h"
#include "tavexmsr_device.h"
#include "time_scale.h"
#include "virtual_device.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;
using RawTrack = std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>;

class ThroughSerialServer : public ::testing::Test {
 protected:
  void start(emulator::Options options = {}) {
    if (!SerialServer::available()) GTEST_SKIP() << SerialServer::program << " is not installed";
    device = std::make_unique<emulator::VirtualDevice>(std::move(options));
    server = std::make_unique<SerialServer>(device->port_path());
  }
  void TearDown() override {
    msr_close(host);
    server.reset();
    device.reset();
  }

  // The server opens the pty as a client connects, and may still be closing
  // it from the one before: the open is tried for a moment.
  int open(const std::string& url, int baud) {
    int rc = MSR_LINK_ERROR;
    for (int attempt = 0; attempt < 20 && rc != MSR_SUCCESS; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(milliseconds(50));
      rc = msr_open(url.c_str(), baud, &host);
    }
    return rc;
  }

  std::unique_ptr<emulator::VirtualDevice> device;
  std::unique_ptr<SerialServer> server;
  msr_device* host = nullptr;
};

struct SchemeCase {
  const char* name;
  bool rfc2217;
  friend void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }
};

class Scheme : public ThroughSerialServer, public ::testing::WithParamInterface<SchemeCase> {
 protected:
  std::string url() const { return GetParam().rfc2217 ? server->rfc2217_url() : server->raw_url(); }
};

// 0xFF is Telnet's command byte, 1B the framing's ESC, 3F its end mark, and
// 0D 00 what a Telnet line without binary transmission would rewrite.
TEST_P(Scheme, RawTracksKeepEveryByte) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(open(url(), 9600), MSR_SUCCESS) << url() << ": errno " << errno;
  EXPECT_EQ(msr_comm_test(host), MSR_CMD_OK);
  const std::array<std::vector<unsigned char>, 3> records = {
      std::vector<unsigned char>{0xFF, 0x1B, 0x3F, 0xFF, 0xFF, 0x1C},
      std::vector<unsigned char>{0x0D, 0x00, 0x0D, 0x0A, 0xFF}, std::vector<unsigned char>{0x3F, 0x1C, 0x1B, 0x73}};
  std::array<RawTrack, 3> written{};
  for (std::size_t t = 0; t < 3; ++t) {
    written[t][0] = static_cast<unsigned char>(records[t].size());
    std::copy(records[t].begin(), records[t].end(), written[t].begin() + 1);
  }
  ASSERT_EQ(msr_raw_write_card(host, 5000, written[0].data(), written[1].data(), written[2].data()), MSR_STATUS_OK);
  std::array<RawTrack, 3> back{};
  ASSERT_EQ(msr_raw_read_card(host, 5000, back[0].data(), back[1].data(), back[2].data()), MSR_STATUS_OK);
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(std::vector<unsigned char>(back[t].begin() + 1, back[t].begin() + 1 + back[t][0]), records[t])
        << "track " << t + 1;
  }
}

// The server dies while the device's answer is on its way (the device paced
// at 1200 bit/s, a raw read answer of about 200 bytes): the read fails
// within a moment, with the system's error, and does not hang.
TEST_P(Scheme, AServerKilledMidAnswerFailsTheReadAtOnce) {
  emulator::Options options;
  options.pace_baud = 1200;
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_EQ(open(url(), 1200), MSR_SUCCESS) << url() << ": errno " << errno;
  std::array<RawTrack, 3> full{};
  const std::array<unsigned char, 3> room = {80, 28, 80};  // what each track holds at the defaults
  for (std::size_t t = 0; t < 3; ++t) {
    full[t][0] = room[t];
    std::fill(full[t].begin() + 1, full[t].begin() + 1 + room[t], 0xA5);
  }
  ASSERT_EQ(msr_raw_write_card(host, 10000, full[0].data(), full[1].data(), full[2].data()), MSR_STATUS_OK);
  std::thread killer([&] {
    std::this_thread::sleep_for(milliseconds(600));  // the swipe at 50 ms, then the answer's first bytes
    server->kill_now();
  });
  std::array<RawTrack, 3> back{};
  const auto start_time = std::chrono::steady_clock::now();
  const int rc = msr_raw_read_card(host, 10000, back[0].data(), back[1].data(), back[2].data());
  const auto took = std::chrono::steady_clock::now() - start_time;
  killer.join();
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(host), ECONNRESET);
  EXPECT_LT(took, scaled(milliseconds(1400))) << "the answer alone takes about 1.7 s at 1200 bit/s";
}

INSTANTIATE_TEST_SUITE_P(Ser2net, Scheme, ::testing::Values(SchemeCase{"RawTcp", false}, SchemeCase{"Rfc2217", true}),
                         CaseName());

// The line settings of the pty, as the server left them: the pty's slave
// side answers tcgetattr for the pair.
termios line_of(const std::string& pty) {
  termios t{};
  const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    (void)tcgetattr(fd, &t);
    ::close(fd);
  }
  return t;
}

TEST_F(ThroughSerialServer, Rfc2217SetsTheLineOfThePty) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const auto& [baud, speed] : {std::pair{19200, B19200}, std::pair{4800, B4800}}) {
    SCOPED_TRACE(baud);
    ASSERT_EQ(open(server->rfc2217_url(), baud), MSR_SUCCESS) << "errno " << errno;
    EXPECT_EQ(msr_comm_test(host), MSR_CMD_OK);
    const termios line = line_of(device->port_path());
    EXPECT_EQ(cfgetospeed(&line), speed);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
    msr_close(host);
    host = nullptr;
  }
}

}  // namespace
}  // namespace tavex::test
