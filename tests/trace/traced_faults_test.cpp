// SPDX-License-Identifier: MIT
// What the trace does about the line and its faults: the application's rate
// and stop bits carried to the device before its next bytes; the application
// closing and reopening its port; the device unplugged and plugged in again;
// bytes the device sends when nobody asked.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../emulator/emulator_fixture.h"
#include "hex_dump.h"
#include "time_scale.h"
#include "pty_pair.h"
#include "trace_lines.h"
#include "traced_device.h"

namespace tavex::test {
namespace {

bool is_kind(const trace::TraceEvent& event, trace::EventKind kind, const std::string& words) {
  return event.kind == kind && event.outcome.find(words) != std::string::npos;
}

// The proxy in front of a pty whose master the test holds: the test plays
// the device byte by byte and reads the device side's settings.
class ScriptedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link = dir.file("msr");
    proxy = std::make_unique<RunningProxy>(pair.slave_path(), link, log);
  }

  void TearDown() override {
    MSR_ExitComm();
    proxy.reset();
  }

  // The bytes that reach the device within the time.
  Bytes device_receives(std::size_t count, milliseconds within = milliseconds(2000)) {
    Bytes got;
    const auto until = Clock::now() + scaled(within);
    while (got.size() < count && Clock::now() < until) {
      pollfd p{pair.master(), POLLIN, 0};
      ::poll(&p, 1, 10);
      std::uint8_t byte = 0;
      while (got.size() < count && ::read(pair.master(), &byte, 1) == 1) got.push_back(byte);
    }
    return got;
  }

  trace::LineSettings device_settings() {
    return trace::read_line_settings(pair.master()).value_or(trace::LineSettings{});
  }

  common::PtyPair pair;
  TempDir dir;
  std::string link;
  EventLog log;
  std::unique_ptr<RunningProxy> proxy;
};

// The speed constant that the old termios interface (stty, cfgetospeed) sees
// on the device's side.
speed_t device_speed_constant(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return B0;
  return cfgetospeed(&t);
}

struct RateCase {
  int baud;
  speed_t constant;  // what readers of the old termios see on the device
};

TEST_F(ScriptedDeviceTest, TheApplicationsRateReachesTheDeviceBeforeItsNextBytes) {
  // A standard rate is set through its constant; only another rate through
  // termios2, whose marker glibc names CBAUDEX.
  for (const RateCase c :
       {RateCase{19200, B19200}, RateCase{57600, B57600}, RateCase{31250, CBAUDEX}, RateCase{9600, B9600}}) {
    SCOPED_TRACE(c.baud);
    ASSERT_EQ(MSR_InitComm(link.c_str(), c.baud), MSR_SUCCESS);
    MSR_Reset();
    // Once the frame is on the device's side, the device's line is already set.
    EXPECT_EQ(hex(device_receives(2)), "1B 61");
    EXPECT_EQ(device_settings().baud, static_cast<unsigned>(c.baud));
    EXPECT_EQ(device_speed_constant(pair.master()), c.constant);
    if (c.baud != 9600) {
      EXPECT_TRUE(log.wait_for([&](const trace::TraceEvent& e) {
        return is_kind(e, trace::EventKind::line, "set " + std::to_string(c.baud) + " 8N1: applied to the device");
      }));
    }
  }
  // The device keeps a rate that stty and the next program read as such.
  MSR_ExitComm();
  proxy.reset();
  EXPECT_EQ(device_speed_constant(pair.master()), B9600);
}

TEST_F(ScriptedDeviceTest, TheDeviceIsExclusiveWhileTracedAndFreeAfter) {
  int exclusive = -1;
  ASSERT_EQ(::ioctl(pair.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  proxy.reset();
  ASSERT_EQ(::ioctl(pair.slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_FALSE(std::filesystem::exists(link));
}

TEST_F(ScriptedDeviceTest, StopBitsAndRateSetByHandAreFollowedWithoutBytes) {
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfsetspeed(&t, B4800);
  t.c_cflag |= CSTOPB;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  EXPECT_TRUE(log.wait_for([](const trace::TraceEvent& e) {
    return is_kind(e, trace::EventKind::line, "set 4800 8N2: applied to the device");
  }));
  EXPECT_EQ(trace::describe(device_settings()), "4800 8N2");
  // Rate 0 asks to hang up: the device keeps its line.
  cfsetspeed(&t, B0);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  EXPECT_TRUE(log.wait_for([](const trace::TraceEvent& e) {
    return is_kind(e, trace::EventKind::line, "rate 0 (hang up); the device stays at 4800 8N2");
  }));
  EXPECT_EQ(trace::describe(device_settings()), "4800 8N2");
  ::close(fd);
}

// The application's port starts with EXTPROC on, with which the pty tells
// the proxy of each change. An application that sets its local flags from
// nothing turns it off, and the notices stop after that change: its rate
// still reaches the device before its next bytes.
TEST_F(ScriptedDeviceTest, WithoutNoticesTheRateIsFollowedBeforeTheBytes) {
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_NE(t.c_lflag & EXTPROC, 0u);
  EXPECT_EQ(cfgetospeed(&t), B9600) << "the application's port starts at a rate that stty reads";
  t.c_lflag = 0;
  for (const RateCase c : {RateCase{19200, B19200}, RateCase{4800, B4800}, RateCase{31250, CBAUDEX}}) {
    SCOPED_TRACE(c.baud);
    if (c.constant == CBAUDEX) {
      ASSERT_EQ(MSR_InitComm(link.c_str(), c.baud), MSR_SUCCESS);  // the library sets it through termios2
    } else {
      cfsetspeed(&t, c.constant);
      ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    }
    ASSERT_EQ(::write(fd, "\x1b\x61", 2), 2);
    EXPECT_EQ(hex(device_receives(2)), "1B 61");
    EXPECT_EQ(device_settings().baud, static_cast<unsigned>(c.baud));
    EXPECT_EQ(device_speed_constant(pair.master()), c.constant);
  }
  ::close(fd);
}

TEST_F(ScriptedDeviceTest, ARateTheDriverRefusesIsReportedAndTheBytesGoOn) {
  proxy.reset();
  proxy = std::make_unique<RunningProxy>(pair.slave_path(), link, log, [](trace::ProxyOptions& options) {
    options.apply_settings = [](int fd, const trace::LineSettings& settings) -> std::string {
      if (settings.baud == 31250) return "the driver took 38400 8N1 instead of 31250 8N1";
      return trace::apply_line_settings(fd, settings);
    };
  });
  ASSERT_EQ(MSR_InitComm(link.c_str(), 31250), MSR_SUCCESS);
  MSR_Reset();
  EXPECT_EQ(hex(device_receives(2)), "1B 61");
  EXPECT_EQ(device_settings().baud, 9600u);
  EXPECT_TRUE(log.wait_for([](const trace::TraceEvent& e) {
    return e.kind == trace::EventKind::line && e.outcome == "the application set 31250 8N1" &&
           e.problem ==
               "the device's driver refused it: the driver took 38400 8N1 instead of 31250 8N1; the device is "
               "at 9600 8N1";
  }));
}

TEST_F(ScriptedDeviceTest, BytesNobodyAskedForAreDeliveredAndMarked) {
  ASSERT_EQ(MSR_InitComm(link.c_str(), 9600), MSR_SUCCESS);
  ASSERT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return e.kind == trace::EventKind::port; }));
  ASSERT_EQ(::write(pair.master(), "\x1b\x30", 2), 2);
  // The application gets them as they came: a poll takes them for a status.
  EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x30);
  EXPECT_TRUE(log.wait_for([](const trace::TraceEvent& e) {
    return e.kind == trace::EventKind::unsolicited && e.problem == "2 bytes from the device that no command asked for";
  }));
  // A reply that stops short is the time-out the application sees.
  std::thread answer([&] {
    if (device_receives(2) == bytes_of_hex("1B 65")) (void)!::write(pair.master(), "\x1b", 1);
  });
  EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
  answer.join();
  EXPECT_TRUE(log.wait_for([](const trace::TraceEvent& e) {
    return e.kind == trace::EventKind::timeout &&
           e.problem == "the reply stopped part way (1 byte of 2): the application gets MSR_LINK_ERROR (-1)";
  }));
}

class TracedFaults : public TracedDeviceTest {};

TEST_F(TracedFaults, TheTraceGoesOnWhenTheApplicationReopensItsPort) {
  ASSERT_EQ(MSR_CommTest(), MSR_CMD_OK);
  // The reply's event comes just after the reply itself.
  ASSERT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return e.kind == trace::EventKind::reply; }));
  const std::size_t before = log.size();
  MSR_ExitComm();
  ASSERT_TRUE(
      log.wait_for([](const trace::TraceEvent& e) { return is_kind(e, trace::EventKind::port, "closed"); }, before));
  ASSERT_EQ(MSR_InitComm(link.c_str(), 9600), MSR_SUCCESS);
  ASSERT_TRUE(
      log.wait_for([](const trace::TraceEvent& e) { return is_kind(e, trace::EventKind::port, "opened"); }, before));
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  ASSERT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return e.kind == trace::EventKind::reply; }, before));
  std::vector<trace::TraceEvent> events = log.all();
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
  const std::vector<std::string> lines = plain_lines(events);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"--  the application closed its port", "--  the application opened its port",
                                      "->  link test", "<-  link test: ok"}));
}

// An application that takes exclusive use of its port (TIOCEXCL) and exits
// without giving it back, as one that crashes does: a pty keeps exclusive
// use after the last close, which only root could get past. The trace ends
// it at the application's last close, as a real port does.
TEST_F(TracedFaults, AnApplicationThatIsNotRootOpensItsPortAgain) {
  MSR_ExitComm();
  ASSERT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return is_kind(e, trace::EventKind::port, "closed"); }));
  ASSERT_EQ(::chmod(proxy->proxy().application_path().c_str(), 0666), 0);
  int closed[2], go_on[2];
  ASSERT_EQ(::pipe(closed), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  const bool root = ::geteuid() == 0;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls and the library here: the child of a threaded test.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
    const int port = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    if (port < 0 || ::ioctl(port, TIOCEXCL) != 0) ::_exit(1);
    ::close(port);
    char byte = 'c';
    if (::write(closed[1], &byte, 1) != 1 || ::read(go_on[0], &byte, 1) != 1) ::_exit(20);
    if (MSR_InitComm(link.c_str(), 9600) != MSR_SUCCESS) ::_exit(2);
    if (MSR_CommTest() != MSR_CMD_OK) ::_exit(12);
    MSR_ExitComm();
    ::_exit(0);
  }
  char byte = 0;
  const std::size_t before = log.size();
  ASSERT_EQ(::read(closed[0], &byte, 1), 1);
  // Reopened once the trace has seen the close, as an application that
  // reopens its port later does.
  EXPECT_TRUE(
      log.wait_for([](const trace::TraceEvent& e) { return is_kind(e, trace::EventKind::port, "closed"); }, before));
  ASSERT_EQ(::write(go_on[1], &byte, 1), 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the first open failed; 2: the second; 12: the link test after it";
  for (const int fd : {closed[0], closed[1], go_on[0], go_on[1]}) ::close(fd);
}

TEST_F(TracedFaults, AnUnpluggedDeviceHangsUpTheApplicationUntilItIsBack) {
  // The proxy opens the device through a link that the test re-points, as a
  // device path under /dev/serial/by-id comes back for the same adapter.
  const std::string device_link = dir.file("device");
  std::filesystem::create_symlink(device->port_path(), device_link);
  MSR_ExitComm();
  proxy.reset();
  const std::string app_link = dir.file("app");
  proxy = std::make_unique<RunningProxy>(device_link, app_link, log);
  ASSERT_EQ(MSR_InitComm(app_link.c_str(), 9600), MSR_SUCCESS);
  ASSERT_EQ(MSR_CommTest(), MSR_CMD_OK);

  const std::size_t before = log.size();
  // While the device is away its link leads nowhere: the pty number it had is
  // free for another process's pty, which the proxy must not find and open.
  std::filesystem::create_symlink(dir.file("nothing"), device_link + ".away");
  std::filesystem::rename(device_link + ".away", device_link);
  device.reset();  // unplugged
  ASSERT_TRUE(
      log.wait_for([](const trace::TraceEvent& e) { return is_kind(e, trace::EventKind::device, "is gone"); }, before));
  EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_LINK_ERROR);
  EXPECT_FALSE(std::filesystem::exists(app_link));
  MSR_ExitComm();

  emulator::Options options;
  options.swipe_after.reset();
  device = std::make_unique<emulator::VirtualDevice>(options);
  std::filesystem::create_symlink(device->port_path(), device_link + ".new");
  std::filesystem::rename(device_link + ".new", device_link);
  ASSERT_TRUE(
      log.wait_for([](const trace::TraceEvent& e) { return is_kind(e, trace::EventKind::device, "is back"); }, before));
  ASSERT_EQ(MSR_InitComm(app_link.c_str(), 9600), MSR_SUCCESS);
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  EXPECT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return e.kind == trace::EventKind::reply; }, before));
}

TEST_F(TracedFaults, DeviceBytesWhileTheApplicationIsAwayAreReportedNotDelivered) {
  ASSERT_EQ(MSR_Read(), MSR_CMD_OK);
  ASSERT_TRUE(device->wait_until_armed(scaled(milliseconds(2000))));
  const std::size_t before = log.size();
  MSR_ExitComm();
  ASSERT_TRUE(
      log.wait_for([](const trace::TraceEvent& e) { return is_kind(e, trace::EventKind::port, "closed"); }, before));
  device->swipe();
  EXPECT_TRUE(log.wait_for(
      [](const trace::TraceEvent& e) {
        return e.kind == trace::EventKind::unsolicited && e.problem == "not delivered: nobody had the port open";
      },
      before));
}

}  // namespace
}  // namespace tavex::test
