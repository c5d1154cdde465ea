// SPDX-License-Identifier: MIT
// A device on a caller's byte stream (msr_open_stream), on an in-process
// stream double: commands and card operations as on a serial port, the
// receive time-outs and the answer limit measured by the library, interrupts
// from another thread, a failing stream, the discarding of stale input, and
// the checks of the open. Time bounds tell a wait from no wait, and one
// time-out from a longer one; nothing finer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

#include "case_name.h"
#include "stream_double.h"
#include "tavexmsr_device.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

const Bytes link_test = bytes_of_hex("1B 65");
const Bytes link_test_answer = bytes_of_hex("1B 79");
const Bytes read_frame = bytes_of_hex("1B 72");
const Bytes cancel_frame = bytes_of_hex("1B 61");
const Bytes track_answer = bytes_of_hex("1B 73 1B 01 41 42 43 1B 02 31 32 33 1B 03 39 38 37 3F 1C 1B 30");

milliseconds time_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// Calls msr_interrupt on device from another thread, after a delay.
class Interrupter {
 public:
  Interrupter(msr_device* device, milliseconds after)
      : thread_([=] {
          std::this_thread::sleep_for(after);
          msr_interrupt(device);
        }) {}
  ~Interrupter() { thread_.join(); }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

 private:
  std::thread thread_;
};

class StreamDevice : public ::testing::Test {
 protected:
  virtual int rate() const { return 9600; }
  void SetUp() override { ASSERT_EQ(msr_open_stream(&table, rate(), &device), MSR_SUCCESS); }
  void TearDown() override {
    msr_close(device);
    EXPECT_EQ(stream.closes(), 1) << "msr_close closes the stream once";
    EXPECT_EQ(stream.finish(), "");
  }

  StreamDouble stream;
  const msr_stream table = stream.table();
  msr_device* device = nullptr;
};

TEST_F(StreamDevice, ACommandRoundTripsAndAShortWriteIsFollowedByTheRest) {
  stream.answer(link_test, link_test_answer).answer(link_test, link_test_answer);
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  stream.take_at_most(1);
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  EXPECT_EQ(stream.written(), link_test + link_test);
  EXPECT_EQ(msr_last_os_error(device), 0);
}

TEST_F(StreamDevice, ACardReadWaitsForALateAnswer) {
  stream.answer(read_frame, track_answer, milliseconds(300));
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int rc = 0;
  const auto took = time_of([&] { rc = msr_read_card(device, 5000, t1, t2, t3); });
  EXPECT_EQ(rc, MSR_STATUS_OK);
  EXPECT_GE(took, milliseconds(290));
  EXPECT_STREQ(t1, "ABC");
  EXPECT_STREQ(t2, "123");
  EXPECT_STREQ(t3, "987");
}

// A receive ends 100 ms after the last byte once one has come, else at its
// total time-out (1000 ms + 1 ms a byte).
struct ReceiveCase {
  const char* name;
  const char* answer;
  milliseconds at_least, below;
  friend void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }
};

class StreamReceive : public StreamDevice, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(StreamReceive, EndsAtItsTimeOut) {
  stream.answer(link_test, bytes_of_hex(GetParam().answer));
  int rc = 0;
  const auto took = time_of([&] { rc = msr_comm_test(device); });
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_NE(msr_last_os_error(device), 0);
  EXPECT_GE(took, GetParam().at_least);
  EXPECT_LT(took, GetParam().below);
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamReceive,
                         ::testing::Values(ReceiveCase{"AnswerStopsAfterAByte", "1B", milliseconds(90),
                                                       scaled_below(milliseconds(600), milliseconds(1000))},
                                           ReceiveCase{"NoAnswer", "", milliseconds(1000), scaled(milliseconds(3000))}),
                         CaseName());

// Each byte within the 100 ms interval, the whole far slower than the rate
// the stream stands for: the poll ends at the answer's limit at that rate,
// 1000 ms + the largest track answer's time on the line (777 bytes).
struct TrickleCase {
  const char* name;
  int rate;
  milliseconds limit;
  friend void PrintTo(const TrickleCase& c, std::ostream* os) { *os << c.name; }
};

class StreamTrickle : public StreamDevice, public ::testing::WithParamInterface<TrickleCase> {
 protected:
  int rate() const override { return GetParam().rate; }
};

TEST_P(StreamTrickle, EndsAtTheAnswerLimitOfTheRate) {
  Bytes answer = bytes_of_hex("1B 73 1B 01");
  answer.insert(answer.end(), 60, 0x41);
  stream.device_sends(answer, milliseconds(0), milliseconds(60));  // 3.6 s in all
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int rc = 0;
  const auto took = time_of([&] { rc = msr_get_track_data(device, t1, t2, t3); });
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_GE(took, GetParam().limit - milliseconds(10));
  EXPECT_LT(took, scaled_below(GetParam().limit + milliseconds(600), milliseconds(3600)));
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamTrickle,
                         ::testing::Values(TrickleCase{"At9600", 9600, milliseconds(1810)},
                                           TrickleCase{"At115200", 115200, milliseconds(1068)}),
                         CaseName());

// Whatever arrived and was not read is stale once the next frame goes out,
// whether the library holds it or the stream does: the second link test
// reads its own answer.
struct StaleCase {
  const char* name;
  std::function<void(StreamDouble&)> leave_bytes;
  friend void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }
};

class StreamStaleInput : public StreamDevice, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StreamStaleInput, IsDiscardedByTheNextSend) {
  stream.answer(link_test, link_test_answer + bytes_of_hex("41 42")).answer(link_test, link_test_answer);
  ASSERT_EQ(msr_comm_test(device), MSR_CMD_OK);
  GetParam().leave_bytes(stream);
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  EXPECT_EQ(msr_get_write_erase_status(device), MSR_NO_DATA) << "nothing is left to poll";
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamStaleInput,
                         ::testing::Values(StaleCase{"HeldAfterTheParse", [](StreamDouble&) {}},
                                           StaleCase{"ArrivedSince",
                                                     [](StreamDouble& s) {
                                                       s.device_sends(bytes_of_hex("1B 30"), milliseconds(20));
                                                       std::this_thread::sleep_for(milliseconds(60));
                                                     }},
                                           StaleCase{"MoreThanOneReadTakes",
                                                     [](StreamDouble& s) { s.device_sends(Bytes(10000, 0x1B)); }}),
                         CaseName());

TEST_F(StreamDevice, AnInterruptFromAnotherThreadEndsAWaitWithoutLimit) {
  int rc = 0;
  milliseconds took{};
  {
    const Interrupter interrupter(device, milliseconds(100));
    took = time_of([&] { rc = msr_wait_answer(device, -1); });
  }
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_GE(took, milliseconds(90));
  EXPECT_LT(took, scaled(milliseconds(5000)));
}

TEST_F(StreamDevice, AnInterruptEndsACardOperationWhichSendsTheCancelFrame) {
  stream.answer(bytes_of_hex("1B 6D"), {}).answer(cancel_frame, {});
  unsigned char r[MSR_TRACK_BUFFER_SIZE] = {9}, s[MSR_TRACK_BUFFER_SIZE] = {9}, u[MSR_TRACK_BUFFER_SIZE] = {9};
  int rc = 0;
  {
    const Interrupter interrupter(device, milliseconds(100));
    rc = msr_raw_read_card(device, -1, r, s, u);
  }
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_EQ(r[0], 9) << "no answer was read: the outputs are untouched";
}

// Each interrupt also wakes the stream's next wait, as the stream's contract
// has it; a wake whose interrupt was used up must not end a wait early.
TEST_F(StreamDevice, InterruptsBeforeAWaitEndItAtOnceAndCountAsOne) {
  msr_interrupt(device);
  msr_interrupt(device);
  msr_interrupt(device);
  int rc = 0;
  auto took = time_of([&] { rc = msr_wait_answer(device, -1); });
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_LT(took, scaled(milliseconds(1000)));
  took = time_of([&] { rc = msr_wait_answer(device, 300); });
  EXPECT_EQ(rc, MSR_NO_DATA) << "the interrupts were used up";
  EXPECT_GE(took, milliseconds(290));
}

// As on a serial port, an interrupt during a command's receive does not cut
// the command short; it ends the next wait.
TEST_F(StreamDevice, AnInterruptDuringACommandIsLeftForTheNextWait) {
  stream.answer(link_test, link_test_answer, milliseconds(200));
  int rc = 0;
  {
    const Interrupter interrupter(device, milliseconds(50));
    rc = msr_comm_test(device);
  }
  EXPECT_EQ(rc, MSR_CMD_OK);
  EXPECT_EQ(msr_wait_answer(device, 1000), MSR_INTERRUPTED);
}

// A stream that fails, in any of its calls, is a link failure; so is one
// that takes nothing within the send's time-out (100 ms + 100 ms a byte), and
// one whose counts cannot be true (more than it was given room for), which
// are not trusted.
struct FailureCase {
  const char* name;
  std::function<void(StreamDouble&)> break_stream;
  std::function<int(msr_device*)> call;
  const char* frame_sent;  // the frame the call gets out before it fails
  const char* reply;       // and the answer it would get
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StreamFailure : public StreamDevice, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StreamFailure, IsALinkError) {
  if (*GetParam().frame_sent != '\0') {
    stream.answer(bytes_of_hex(GetParam().frame_sent), bytes_of_hex(GetParam().reply));
  }
  GetParam().break_stream(stream);
  EXPECT_EQ(GetParam().call(device), MSR_LINK_ERROR);
  EXPECT_NE(msr_last_os_error(device), 0);
}

int comm_test(msr_device* device) { return msr_comm_test(device); }
int track_poll(msr_device* device) {
  char t[MSR_TRACK_BUFFER_SIZE];
  return msr_get_track_data(device, t, t, t);
}
void fail_write(StreamDouble& s) { s.fail(StreamDouble::Call::write); }
void fail_read(StreamDouble& s) { s.fail(StreamDouble::Call::read); }
void fail_wait(StreamDouble& s) { s.fail(StreamDouble::Call::wait); }

INSTANTIATE_TEST_SUITE_P(
    Stream, StreamFailure,
    ::testing::Values(
        FailureCase{"WriteFails", fail_write, comm_test, "", ""},
        FailureCase{"WriteTakesNothing", [](StreamDouble& s) { s.take_at_most(0); }, comm_test, "", ""},
        FailureCase{"WriteCountsMoreThanItWasGiven", [](StreamDouble& s) { s.overstate(StreamDouble::Call::write); },
                    comm_test, "1B 65", "1B 79"},
        FailureCase{"ReadFailsBeforeTheSend", fail_read, comm_test, "", ""},
        FailureCase{"ReadFailsInAPoll", fail_read, track_poll, "", ""},
        FailureCase{"ReadCountsMoreThanItHadRoomFor", [](StreamDouble& s) { s.overstate(StreamDouble::Call::read); },
                    comm_test, "1B 65", "1B 79"},
        FailureCase{"WaitFailsInAReceive", fail_wait, comm_test, "1B 65", ""},
        FailureCase{"WaitFailsInAWait", fail_wait, [](msr_device* d) { return msr_wait_answer(d, 1000); }, "", ""},
        FailureCase{"WaitFailsInACardOperation", fail_wait, [](msr_device* d) { return msr_erase_card(d, 1000, 7); },
                    "1B 63 07", ""}),
    CaseName());

// The open's checks: nothing is made, *device is NULL, and no member of the
// stream is called.
struct OpenCase {
  const char* name;
  std::function<void(msr_stream&)> spoil;
  int rate;
  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class StreamOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(StreamOpen, RefusesBadArgumentsWithoutUsingTheStream) {
  StreamDouble stream;
  msr_stream table = stream.table();
  GetParam().spoil(table);
  msr_device* device = reinterpret_cast<msr_device*>(&stream);
  EXPECT_EQ(msr_open_stream(&table, GetParam().rate, &device), MSR_PARAM_ERROR);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(stream.calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamOpen,
                         ::testing::Values(OpenCase{"NoWrite", [](msr_stream& s) { s.write = nullptr; }, 9600},
                                           OpenCase{"NoRead", [](msr_stream& s) { s.read = nullptr; }, 9600},
                                           OpenCase{"NoWait", [](msr_stream& s) { s.wait = nullptr; }, 9600},
                                           OpenCase{"NoWake", [](msr_stream& s) { s.wake = nullptr; }, 9600},
                                           OpenCase{"RateZero", [](msr_stream&) {}, 0},
                                           OpenCase{"RateBelowZero", [](msr_stream&) {}, -9600}),
                         CaseName());

TEST(StreamOpenPointers, ANullStreamOrDevicePointerIsAParameterError) {
  StreamDouble stream;
  const msr_stream table = stream.table();
  msr_device* device = reinterpret_cast<msr_device*>(&stream);
  EXPECT_EQ(msr_open_stream(nullptr, 9600, &device), MSR_PARAM_ERROR);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(msr_open_stream(&table, 9600, nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(stream.calls(), 0);
}

TEST(StreamOpenPointers, ANullCloseIsAllowed) {
  StreamDouble stream;
  stream.answer(link_test, link_test_answer);
  msr_stream table = stream.table();
  table.close = nullptr;
  msr_device* device = nullptr;
  ASSERT_EQ(msr_open_stream(&table, 9600, &device), MSR_SUCCESS);
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  msr_close(device);
  EXPECT_EQ(stream.closes(), 0);
  EXPECT_EQ(stream.finish(), "");
}

}  // namespace
}  // namespace tavex::test
