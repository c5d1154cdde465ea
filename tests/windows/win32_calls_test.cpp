// SPDX-License-Identifier: MIT
// The Win32 transport against a fake kernel32, on Linux: the exact calls it
// makes and their arguments, in order, and what it does when each one fails.
// This covers what Wine cannot show: the sharing mode of the open, a
// SetCommState that the driver refuses, the queue sizes, and a write that the
// time-out cuts short.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_kernel32.h"
#include "link/transport.h"
#include "port_holder.h"

// The module entry of windows.cpp.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace tavex::test {
namespace {

namespace fake = fake_kernel32;
using Calls = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

const Calls open_calls = {
    // The events of the waits, made with the port record's first open: the
    // I/O event (manual reset) and the interrupt event (auto reset).
    "CreateEventA(manual)",
    "CreateEventA(auto)",
    // Read and write access, no sharing, no security attributes, an existing
    // device, overlapped I/O, no template.
    "CreateFileA(COM3, 0xC0000000, 0x0, null, 0x3, 0x40000000, null)",
    // A serial port is a character device; anything else is closed at once.
    "GetFileType(port)",
    "GetCommState(port, sized)",
    "SetCommState(port)",
    // The rate the driver applied, read back.
    "GetCommState(port, sized)",
    "SetupComm(port, 1024, 1024)",
    "GetCommTimeouts(port)",
    "SetCommTimeouts(port, read 100 1 1000)",
};

Calls concat(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

class Win32Transport : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override {
    link::close(port);
    fake::reset();
  }
  // Opens COM3 and forgets the calls of the open.
  void open_port() {
    ASSERT_TRUE(link::open(port, "COM3", 9600));
    fake::state().calls.clear();
  }
  PortHolder holder;
  link::Port& port = holder.port;
};

TEST_F(Win32Transport, OpenMakesTheCallsInOrderAndSetsTheWholeLine) {
  ASSERT_TRUE(link::open(port, "COM3", 57600));
  EXPECT_EQ(fake::state().calls, open_calls);
  const DCB& line = fake::state().written_line;
  EXPECT_EQ(line.DCBlength, sizeof(DCB)) << "the driver's record, read back whole";
  EXPECT_EQ(line.BaudRate, 57600u);
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.Parity, NOPARITY);
  EXPECT_EQ(line.StopBits, ONESTOPBIT);
  // Every flag set as for a raw line, whatever the driver had.
  EXPECT_EQ(line.fBinary, 1u);
  EXPECT_EQ(line.fParity, 0u);
  EXPECT_EQ(line.fOutxCtsFlow, 0u);
  EXPECT_EQ(line.fOutxDsrFlow, 0u);
  EXPECT_EQ(line.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(line.fDsrSensitivity, 0u);
  EXPECT_EQ(line.fOutX, 0u) << "XON and XOFF bytes are data";
  EXPECT_EQ(line.fInX, 0u);
  EXPECT_EQ(line.fErrorChar, 0u);
  EXPECT_EQ(line.fNull, 0u) << "NUL bytes are data";
  EXPECT_EQ(line.fRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_EQ(line.fAbortOnError, 0u);
  const COMMTIMEOUTS& t = fake::state().written_timeouts;
  EXPECT_EQ(t.ReadIntervalTimeout, 100u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 100u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 100u);
  EXPECT_TRUE(link::is_open(port));
}

TEST_F(Win32Transport, TheRateGoesToTheDriverUnchanged) {
  ASSERT_TRUE(link::open(port, "COM3", 250000));
  EXPECT_EQ(fake::state().written_line.BaudRate, 250000u);
  ASSERT_TRUE(link::open(port, "COM3", 31250));
  EXPECT_EQ(fake::state().written_line.BaudRate, 31250u);
}

struct FailingCall {
  std::string name;
  std::size_t calls_made;  // up to and including the failing one
};

class Win32OpenFailure : public Win32Transport, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(Win32OpenFailure, StopsThereAndKeepsTheDeviceOpen) {
  fake::state().failing = GetParam().name;
  EXPECT_FALSE(link::open(port, "COM3", 9600));
  const Calls expected(open_calls.begin(), open_calls.begin() + static_cast<std::ptrdiff_t>(GetParam().calls_made));
  EXPECT_EQ(fake::state().calls, expected);
  EXPECT_TRUE(link::is_open(port)) << "the handle is recorded at once";
  fake::state().calls.clear();
  link::close(port);
  EXPECT_EQ(fake::state().calls, Calls{"CloseHandle(port)"});
  EXPECT_FALSE(link::is_open(port));
}

INSTANTIATE_TEST_SUITE_P(Calls, Win32OpenFailure,
                         ::testing::Values(FailingCall{"GetCommState", 5}, FailingCall{"SetCommState", 6},
                                           FailingCall{"SetupComm", 8}, FailingCall{"GetCommTimeouts", 9},
                                           FailingCall{"SetCommTimeouts", 10}),
                         [](const auto& param_info) { return param_info.param.name; });

class Win32RefusedRate : public Win32Transport, public ::testing::WithParamInterface<int> {};

TEST_P(Win32RefusedRate, FailsAfterTheOpenWithoutReachingTheDriver) {
  EXPECT_FALSE(link::open(port, "COM3", GetParam()));
  EXPECT_EQ(fake::state().calls, Calls(open_calls.begin(), open_calls.begin() + 5));
  EXPECT_TRUE(link::is_open(port));
}

// A driver that takes a rate it cannot make and keeps another (Wine maps odd
// rates to 38400): more than 2% off is a refused rate, the port stays open.
struct AppliedRateCase {
  std::string name;
  int asked;
  DWORD applied;
  bool configured;
};

class Win32AppliedRate : public Win32Transport, public ::testing::WithParamInterface<AppliedRateCase> {};

TEST_P(Win32AppliedRate, ARateNotAppliedWithinTwoPercentIsRefused) {
  fake::state().applied_rate = GetParam().applied;
  EXPECT_EQ(link::open(port, "COM3", GetParam().asked), GetParam().configured);
  EXPECT_TRUE(link::is_open(port));
}

INSTANTIATE_TEST_SUITE_P(Rates, Win32AppliedRate,
                         ::testing::Values(AppliedRateCase{"Applied", 250000, 250000, true},
                                           AppliedRateCase{"TwoPercentOff", 250000, 245000, true},
                                           AppliedRateCase{"MappedTo38400", 31250, 38400, false},
                                           AppliedRateCase{"KeptAt9600", 115200, 9600, false}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(Win32Transport, ADeviceThatIsNoCharacterDeviceIsClosedAtOnce) {
  fake::state().file_type = FILE_TYPE_DISK;
  EXPECT_FALSE(link::open(port, "C:\\card.txt", 9600));
  EXPECT_FALSE(link::is_open(port)) << "nothing is recorded";
  ASSERT_GE(fake::state().calls.size(), 2u);
  EXPECT_EQ(fake::state().calls.back(), "CloseHandle(port)");
  EXPECT_EQ(link::last_os_error(port), static_cast<int>(ERROR_BAD_DEVICE));
  fake::state().calls.clear();
  EXPECT_FALSE(link::send(port, reinterpret_cast<const std::uint8_t*>("\x1B\x65"), 2));
  EXPECT_TRUE(fake::state().calls.empty()) << "nothing is written to it";
}

INSTANTIATE_TEST_SUITE_P(Rates, Win32RefusedRate, ::testing::Values(0, -1, -9600));

TEST_F(Win32Transport, AFailedOpenLeavesNothingToClose) {
  fake::state().failing = "CreateFileA";
  EXPECT_FALSE(link::open(port, "COM3", 9600));
  EXPECT_FALSE(link::is_open(port));
  link::close(port);
  EXPECT_EQ(fake::state().calls, Calls(open_calls.begin(), open_calls.begin() + 3))
      << "no CloseHandle of an invalid handle";
  EXPECT_FALSE(link::open(port, nullptr, 9600));
  EXPECT_EQ(fake::state().calls.size(), 3u) << "a null name reaches no call";
}

TEST_F(Win32Transport, WithoutItsEventsThePortDoesNotOpen) {
  fake::state().failing = "CreateEventA";
  EXPECT_FALSE(link::open(port, "COM3", 9600));
  EXPECT_FALSE(link::is_open(port));
  EXPECT_EQ(fake::state().calls, (Calls{"CreateEventA(manual)", "CreateEventA(auto)"}));
  EXPECT_EQ(link::last_os_error(port), 31);
}

TEST_F(Win32Transport, EndingThePortRecordClosesThePortAndItsEvents) {
  {
    PortHolder other;
    ASSERT_TRUE(link::open(other.port, "COM3", 9600));
    fake::state().calls.clear();
  }
  EXPECT_EQ(fake::state().calls, (Calls{"CloseHandle(port)", "CloseHandle(io)", "CloseHandle(interrupt)"}));
}

TEST_F(Win32Transport, OpeningAgainClosesTheFirstPort) {
  open_port();
  ASSERT_TRUE(link::open(port, "COM3", 9600));
  ASSERT_FALSE(fake::state().calls.empty());
  EXPECT_EQ(fake::state().calls.front(), "CloseHandle(port)");
}

// A frame written in full may still be on its way out: the next send keeps
// it, and purges only unread input. After a failed send, what is left of its
// frame is purged too.
TEST_F(Win32Transport, SendPurgesUnreadInputThenWritesOnce) {
  open_port();
  const std::uint8_t frame[] = {0x1B, 0x65};
  EXPECT_TRUE(link::send(port, frame, sizeof frame));
  EXPECT_TRUE(link::send(port, frame, sizeof frame));
  const Calls one_send = {"PurgeComm(port, 0x8)", "WriteFile(port, 2, overlapped)", "GetOverlappedResult(port, wait)"};
  Calls two_sends = one_send;
  two_sends.insert(two_sends.end(), one_send.begin(), one_send.end());
  EXPECT_EQ(fake::state().calls, two_sends);

  fake::state().write_limit = 1;
  EXPECT_FALSE(link::send(port, frame, sizeof frame));
  fake::state().write_limit = 0xFFFFFFFFu;
  fake::state().calls.clear();
  EXPECT_TRUE(link::send(port, frame, sizeof frame));
  ASSERT_FALSE(fake::state().calls.empty());
  EXPECT_EQ(fake::state().calls.front(), "PurgeComm(port, 0x4)") << "the rest of the failed frame goes";
}

TEST_F(Win32Transport, ReadsAndWritesThatTheDriverQueuesAreWaitedFor) {
  open_port();
  fake::state().io_pending = true;
  fake::state().input = {0x1B, 0x79};
  const std::uint8_t frame[] = {0x1B, 0x65};
  std::uint8_t buffer[2] = {};
  EXPECT_TRUE(link::send(port, frame, sizeof frame));
  EXPECT_TRUE(link::receive(port, buffer, 2));
  EXPECT_EQ(buffer[1], 0x79);
  fake::state().write_limit = 1;
  EXPECT_FALSE(link::send(port, frame, sizeof frame)) << "a queued write that the time-out ended early";
  EXPECT_EQ(link::last_os_error(port), 1460) << "ERROR_TIMEOUT";
}

TEST_F(Win32Transport, SendFailsWhenTheWriteFailsOrComesShort) {
  open_port();
  const std::uint8_t frame[] = {0x1B, 0x77, 0x1B, 0x73};
  fake::state().write_limit = 3;
  EXPECT_FALSE(link::send(port, frame, sizeof frame)) << "a write that the time-out ended early";
  fake::state().write_limit = 0xFFFFFFFFu;
  fake::state().failing = "WriteFile";
  EXPECT_FALSE(link::send(port, frame, sizeof frame));
  fake::state().failing = "PurgeComm";
  EXPECT_TRUE(link::send(port, frame, sizeof frame)) << "the purges' outcome is not used";
}

TEST_F(Win32Transport, SendAndReceiveRefuseWhatNoCallCouldCarry) {
  open_port();
  const std::uint8_t frame[2] = {0x1B, 0x61};
  std::uint8_t buffer[2];
  EXPECT_FALSE(link::send(port, nullptr, 2));
  EXPECT_FALSE(link::receive(port, nullptr, 2));
  if constexpr (sizeof(std::size_t) > sizeof(DWORD)) {
    // A count above what a DWORD carries is refused, not cut short.
    const std::size_t huge = std::size_t{0xFFFFFFFFu} + 3;
    EXPECT_FALSE(link::send(port, frame, huge));
    EXPECT_FALSE(link::receive(port, buffer, huge));
  }
  EXPECT_TRUE(fake::state().calls.empty());
}

// A receive asks the driver what is waiting and takes all of it in one read;
// the receives after it take from what the port holds without a call, and
// the port's bytes count as pending beside the driver's.
TEST_F(Win32Transport, AReceiveReadsWhatIsWaitingOnceAndHoldsTheRest) {
  open_port();
  fake::state().input = {0x1B, 0x79, 0x30, 0x31};
  std::uint8_t buffer[4] = {};
  ASSERT_TRUE(link::receive(port, buffer, 2));
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x1B, 0x79}));
  EXPECT_EQ(fake::state().calls,
            (Calls{"ClearCommError(port)", "ReadFile(port, 4, overlapped)", "GetOverlappedResult(port, wait)"}));
  fake::state().calls.clear();
  fake::state().input = {0x32};  // arrives meanwhile
  EXPECT_EQ(link::pending(port), 3) << "two held, one in the driver";
  ASSERT_TRUE(link::receive(port, buffer, 1));
  ASSERT_TRUE(link::receive(port, buffer + 1, 1));
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x30, 0x31}));
  EXPECT_EQ(fake::state().calls, Calls{"ClearCommError(port)"}) << "held bytes cost no call";
  fake::state().calls.clear();
  ASSERT_TRUE(link::receive(port, buffer, 1));
  EXPECT_EQ(buffer[0], 0x32);
  EXPECT_EQ(fake::state().calls, (Calls{"ReadFile(port, 1, overlapped)", "GetOverlappedResult(port, wait)"}))
      << "the count that pending() just read needs no second query";
  fake::state().input = {0x1B, 0x79};
  fake::state().failing = "ReadFile";
  EXPECT_FALSE(link::receive(port, buffer, 2));
}

// Right after a send the reply cannot be waiting in full: the receive reads
// at once, with no query, as a bare round trip would.
TEST_F(Win32Transport, TheReceiveAfterASendReadsWithoutAQuery) {
  open_port();
  const std::uint8_t frame[] = {0x1B, 0x65};
  ASSERT_TRUE(link::send(port, frame, sizeof frame));
  fake::state().calls.clear();
  fake::state().input = {0x1B, 0x79};
  std::uint8_t reply[2] = {};
  ASSERT_TRUE(link::receive(port, reply, 2));
  EXPECT_EQ(fake::state().calls, (Calls{"ReadFile(port, 2, overlapped)", "GetOverlappedResult(port, wait)"}));
}

// The queue's size decides the read, up to the 4 KiB that the port holds; a
// receive of more than that reads straight into the caller's buffer.
struct LargeQueueCase {
  std::string name;
  std::size_t queued;
  std::vector<std::size_t> receives;
  Calls reads;  // the ReadFile calls, in order
  long pending_after;
};

class Win32LargeQueue : public Win32Transport, public ::testing::WithParamInterface<LargeQueueCase> {};

TEST_P(Win32LargeQueue, IsReadInBufferSizedReads) {
  open_port();
  for (std::size_t i = 0; i < GetParam().queued; ++i) {
    fake::state().input.push_back(static_cast<std::uint8_t>(i * 7));
  }
  std::vector<std::uint8_t> got;
  for (const std::size_t count : GetParam().receives) {
    std::vector<std::uint8_t> into(count);
    ASSERT_TRUE(link::receive(port, into.data(), count));
    got.insert(got.end(), into.begin(), into.end());
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], static_cast<std::uint8_t>(i * 7)) << "byte " << i;
  }
  Calls reads;
  for (const std::string& call : fake::state().calls) {
    if (call.rfind("ReadFile", 0) == 0) {
      reads.push_back(call);
    }
  }
  EXPECT_EQ(reads, GetParam().reads);
  EXPECT_EQ(link::pending(port), GetParam().pending_after);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, Win32LargeQueue,
    ::testing::Values(
        LargeQueueCase{"MoreThanTheBuffer",
                       5000,
                       {1, 4095, 904},
                       {"ReadFile(port, 4096, overlapped)", "ReadFile(port, 904, overlapped)"},
                       0},
        LargeQueueCase{"AReceiveLargerThanTheBuffer", 5000, {4500}, {"ReadFile(port, 4500, overlapped)"}, 500},
        LargeQueueCase{"HeldBytesThenTheRestAtOnce", 300, {1, 299}, {"ReadFile(port, 300, overlapped)"}, 0}),
    [](const auto& param_info) { return param_info.param.name; });

// Bytes held, the driver's queue empty: the rest is read with the total
// time-out cut to the interval (100 ms), since the driver's interval would
// only start at the next byte; reads follow while bytes come, and one that
// brings nothing ends the receive, the held bytes consumed.
TEST_F(Win32Transport, AfterHeldBytesEachReadWaitsAtMostTheInterval) {
  open_port();
  fake::state().input = {0x1B, 0x01, 0x41};
  std::uint8_t buffer[6] = {};
  ASSERT_TRUE(link::receive(port, buffer, 1));
  fake::state().calls.clear();
  fake::state().arriving_in_reads = {{0x42}, {0x43}};
  ASSERT_TRUE(link::receive(port, buffer, 4));
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x01, 0x41, 0x42, 0x43}));
  const Calls short_read = {"SetCommTimeouts(port, read 100 0 100)", "ReadFile(port, 2, overlapped)",
                            "GetOverlappedResult(port, wait)", "SetCommTimeouts(port, read 100 1 1000)"};
  Calls second = short_read;
  second[1] = "ReadFile(port, 1, overlapped)";
  EXPECT_EQ(fake::state().calls, concat({{"ClearCommError(port)"}, short_read, second}));

  // A read of 0 after data: the receive fails, and nothing is left held.
  fake::state().input = {0x1B, 0x30};
  ASSERT_TRUE(link::receive(port, buffer, 1));
  EXPECT_FALSE(link::receive(port, buffer, 3));
  EXPECT_EQ(buffer[0], 0x30) << "the held byte was taken";
  EXPECT_EQ(link::last_os_error(port), static_cast<int>(ERROR_TIMEOUT));
  EXPECT_EQ(link::pending(port), 0);
  EXPECT_EQ(fake::state().written_timeouts.ReadTotalTimeoutConstant, 1000u) << "the port's time-outs are back";
}

// What a parse left held goes with the next send, together with the
// driver's input.
TEST_F(Win32Transport, ASendAfterAPartialParseDiscardsTheHeldBytes) {
  open_port();
  fake::state().input = {0x1B, 0x73, 0x1B, 0x01, 0x41};
  std::uint8_t byte = 0;
  ASSERT_TRUE(link::receive(port, &byte, 1));
  ASSERT_EQ(link::pending(port), 4);
  fake::state().calls.clear();
  const std::uint8_t frame[] = {0x1B, 0x65};
  ASSERT_TRUE(link::send(port, frame, sizeof frame));
  EXPECT_EQ(fake::state().calls.front(), "PurgeComm(port, 0x8)");
  EXPECT_EQ(link::pending(port), 0);
  fake::state().input = {0x1B, 0x79};
  std::uint8_t reply[2] = {};
  ASSERT_TRUE(link::receive(port, reply, 2));
  EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0x1B, 0x79})) << "the reply, not the old bytes";
}

// A port that went away is reported while bytes are held: by the pending
// count and the wait, and by a receive that needs the driver.
TEST_F(Win32Transport, AFailedQueryIsReportedWhileBytesAreHeld) {
  open_port();
  fake::state().input = {0x1B, 0x30, 0x1B};
  std::uint8_t buffer[3] = {};
  ASSERT_TRUE(link::receive(port, buffer, 1));
  fake::state().failing = "ClearCommError";
  EXPECT_EQ(link::pending(port), -1);
  EXPECT_EQ(link::wait_readable(port, 1000), link::Wait::failed);
  EXPECT_FALSE(link::receive(port, buffer, 3));
  EXPECT_EQ(link::last_os_error(port), 31);
}

TEST_F(Win32Transport, PendingIsTheInputCountOrMinusOneWhenTheQueryFails) {
  open_port();
  fake::state().input = {1, 2, 3, 4, 5};
  EXPECT_EQ(link::pending(port), 5);
  fake::state().failing = "ClearCommError";
  EXPECT_EQ(link::pending(port), -1);
  EXPECT_EQ(fake::state().calls, (Calls{"ClearCommError(port)", "ClearCommError(port)"}));
}

TEST_F(Win32Transport, WithoutAPortNothingReachesTheDriver) {
  const std::uint8_t frame[2] = {0x1B, 0x61};
  std::uint8_t buffer[2];
  EXPECT_FALSE(link::send(port, frame, 2));
  EXPECT_FALSE(link::receive(port, buffer, 2));
  EXPECT_TRUE(link::receive(port, buffer, 0));
  EXPECT_EQ(link::pending(port), -1);
  link::close(port);
  EXPECT_TRUE(fake::state().calls.empty());
}

// The wait: the interrupt event looked at first, then the queue; then the
// read time-outs off, a read of one byte, one sleep on both events, and the
// read time-outs back.
const Calls wait_start = {"WaitForSingleObject(interrupt, 0)", "ClearCommError(port)",
                          "SetCommTimeouts(port, read 0 0 0)", "ReadFile(port, 1, overlapped)"};
const Calls wait_cancel = {"CancelIoEx(port)", "GetOverlappedResult(port, wait)"};
const Calls wait_end = {"SetCommTimeouts(port, read 100 1 1000)"};

TEST_F(Win32Transport, AWaitSleepsOnTheInterruptAndTheReadUntilAByteComes) {
  open_port();
  fake::state().wait_results = {WAIT_OBJECT_0 + 1};
  fake::state().arriving = {0x1B, 0x30};
  EXPECT_EQ(link::wait_readable(port, -1), link::Wait::ready);
  EXPECT_EQ(fake::state().calls,
            concat({wait_start,
                    {"WaitForMultipleObjects(interrupt io, any, INFINITE)", "GetOverlappedResult(port, no wait)"},
                    wait_end}));
  // The byte the wait read is pending, and the next receive begins with it.
  fake::state().calls.clear();
  EXPECT_EQ(link::pending(port), 2);
  std::uint8_t answer[2] = {};
  EXPECT_TRUE(link::receive(port, answer, 2));
  EXPECT_EQ(answer[0], 0x1B);
  EXPECT_EQ(answer[1], 0x30);
  EXPECT_EQ(fake::state().calls,
            (Calls{"ClearCommError(port)", "ReadFile(port, 1, overlapped)", "GetOverlappedResult(port, wait)"}));
}

TEST_F(Win32Transport, TheByteAWaitReadIsDiscardedByTheNextSendLikeAnyStaleInput) {
  open_port();
  fake::state().wait_results = {WAIT_OBJECT_0 + 1};
  fake::state().arriving = {0x1B};
  ASSERT_EQ(link::wait_readable(port, 1000), link::Wait::ready);
  const std::uint8_t frame[] = {0x1B, 0x65};
  ASSERT_TRUE(link::send(port, frame, sizeof frame));
  EXPECT_EQ(link::pending(port), 0);
  std::uint8_t byte = 0;
  EXPECT_FALSE(link::receive(port, &byte, 1));
}

TEST_F(Win32Transport, AWaitEndsAtOnceForAByteAlreadyQueued) {
  open_port();
  fake::state().input = {0x1B};
  EXPECT_EQ(link::wait_readable(port, 1000), link::Wait::ready);
  EXPECT_EQ(fake::state().calls, (Calls{"WaitForSingleObject(interrupt, 0)", "ClearCommError(port)"}));
}

TEST_F(Win32Transport, AWaitEndsAtItsTimeOutAndCancelsItsRead) {
  open_port();
  EXPECT_EQ(link::wait_readable(port, 0), link::Wait::timed_out);
  EXPECT_EQ(fake::state().calls,
            concat({wait_start, {"WaitForMultipleObjects(interrupt io, any, 0)"}, wait_cancel, wait_end}));
  EXPECT_EQ(fake::state().written_timeouts.ReadTotalTimeoutConstant, 1000u) << "the receives' time-outs are back";
}

TEST_F(Win32Transport, AReadThatEndsWithoutAByteReadsAgain) {
  open_port();
  fake::state().wait_results = {WAIT_OBJECT_0 + 1};  // the read ends, nothing arrived
  EXPECT_EQ(link::wait_readable(port, -1), link::Wait::timed_out) << "the fake's second sleep times out";
  EXPECT_EQ(fake::state().calls,
            concat({wait_start,
                    {"WaitForMultipleObjects(interrupt io, any, INFINITE)", "GetOverlappedResult(port, no wait)",
                     "ReadFile(port, 1, overlapped)", "WaitForMultipleObjects(interrupt io, any, INFINITE)"},
                    wait_cancel,
                    wait_end}));
}

TEST_F(Win32Transport, AnInterruptBeforeTheWaitEndsItAtOnceAndIsUsedUp) {
  open_port();
  link::interrupt(port);
  link::interrupt(port);
  EXPECT_EQ(link::wait_readable(port, -1), link::Wait::interrupted);
  EXPECT_EQ(fake::state().calls,
            (Calls{"SetEvent(interrupt)", "SetEvent(interrupt)", "WaitForSingleObject(interrupt, 0)"}));
  EXPECT_EQ(link::wait_readable(port, 0), link::Wait::timed_out) << "the auto-reset event was used up";
}

TEST_F(Win32Transport, AnInterruptDuringTheWaitCancelsItsRead) {
  open_port();
  fake::state().wait_results = {WAIT_OBJECT_0};
  EXPECT_EQ(link::wait_readable(port, 5000), link::Wait::interrupted);
  EXPECT_EQ(fake::state().calls,
            concat({wait_start, {"WaitForMultipleObjects(interrupt io, any, 5000)"}, wait_cancel, wait_end}));
}

TEST_F(Win32Transport, AByteThatComesAsTheWaitIsCancelledIsKept) {
  open_port();
  fake::state().wait_results = {WAIT_TIMEOUT};
  fake::state().arriving = {0x1B};  // lands in the read just as it is cancelled
  EXPECT_EQ(link::wait_readable(port, 10), link::Wait::timed_out);
  EXPECT_EQ(link::pending(port), 1);
  std::uint8_t byte = 0;
  EXPECT_TRUE(link::receive(port, &byte, 1));
  EXPECT_EQ(byte, 0x1B);
}

TEST_F(Win32Transport, AWaitFailsWhenACallFails) {
  open_port();
  for (const char* failing : {"ClearCommError", "SetCommTimeouts", "ReadFile", "WaitForMultipleObjects"}) {
    fake::state().failing = failing;
    EXPECT_EQ(link::wait_readable(port, 100), link::Wait::failed) << failing;
    EXPECT_EQ(link::last_os_error(port), 31) << failing;
  }
  fake::state().failing.clear();
  link::close(port);
  fake::state().calls.clear();
  EXPECT_EQ(link::wait_readable(port, 100), link::Wait::failed) << "no port";
  EXPECT_TRUE(fake::state().calls.empty());
}

// FreeLibrary (reserved NULL) closes the ports still open; process exit
// (reserved not NULL) leaves them to the system.
TEST_F(Win32Transport, UnloadingTheLibraryClosesItsPortsButProcessExitDoesNot) {
  open_port();
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1)), TRUE);
  EXPECT_TRUE(fake::state().calls.empty()) << "process exit";
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(fake::state().calls, Calls{"CloseHandle(port)"});
  EXPECT_FALSE(link::is_open(port));
}

}  // namespace
}  // namespace tavex::test
