// SPDX-License-Identifier: MIT
// Waiting on a device: msr_wait_answer's four ends, msr_interrupt from
// another thread and from a signal handler, the card operations in one call
// with their cancel frame, and one device's calls from two threads taking
// turns. Time bounds are loose: they tell a wait from no wait, nothing finer.
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device_fixture.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

// A card operation's arming frame, then the cancel frame.
const Bytes read_frame = bytes_of_hex("1B 72");
const Bytes cancel_frame = bytes_of_hex("1B 61");

using DeviceWait = DeviceTest;

TEST_F(DeviceWait, EndsOnceTheAnswerBeginsAndReadsNothing) {
  peer.wait(milliseconds(150)).send(bytes_of_hex("1B 30")).start();
  int rc = 0;
  const auto took = time_of([&] { rc = msr_wait_answer(device, -1); });
  EXPECT_EQ(rc, 1);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_EQ(msr_get_write_erase_status(device), MSR_STATUS_OK) << "the answer is still there for the poll";
}

TEST_F(DeviceWait, EndsAtItsTimeOutWithNoData) {
  peer.start();
  int rc = 1;
  auto took = time_of([&] { rc = msr_wait_answer(device, 300); });
  EXPECT_EQ(rc, MSR_NO_DATA);
  EXPECT_GE(took, milliseconds(290));
  EXPECT_LT(took, scaled(milliseconds(3000)));
  took = time_of([&] { rc = msr_wait_answer(device, 0); });
  EXPECT_EQ(rc, MSR_NO_DATA);
  EXPECT_LT(took, scaled(milliseconds(1000))) << "0 looks without waiting";
}

TEST_F(DeviceWait, AnInterruptBeforeTheWaitEndsItAtOnceAndIsUsedUp) {
  peer.start();
  msr_interrupt(device);
  msr_interrupt(device);  // several count as one
  int rc = 0;
  const auto took = time_of([&] { rc = msr_wait_answer(device, -1); });
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_LT(took, scaled(milliseconds(1000)));
  EXPECT_EQ(msr_wait_answer(device, 50), MSR_NO_DATA) << "the interrupt was used up";
}

TEST_F(DeviceWait, AnInterruptFromAnotherThreadEndsAWaitWithoutLimit) {
  peer.start();
  std::thread interrupter([&] {
    std::this_thread::sleep_for(milliseconds(100));
    msr_interrupt(device);
  });
  int rc = 0;
  const auto took = time_of([&] { rc = msr_wait_answer(device, -1); });
  interrupter.join();
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_GE(took, milliseconds(90));
  EXPECT_LT(took, scaled(milliseconds(5000)));
}

msr_device* signalled_device = nullptr;

void interrupt_on_signal(int /*signal*/) { msr_interrupt(signalled_device); }

TEST_F(DeviceWait, AnInterruptFromASignalHandlerEndsTheWait) {
  peer.start();
  signalled_device = device;
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = interrupt_on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR and must go on
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  const pthread_t waiter = pthread_self();
  std::thread signaller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    pthread_kill(waiter, SIGUSR1);
  });
  int rc = 0;
  const auto took = time_of([&] { rc = msr_wait_answer(device, 10000); });
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_LT(took, scaled_below(milliseconds(5000), milliseconds(10000))) << "ended before its 10 s time-out";
}

TEST_F(DeviceWait, ASignalThatDoesNotInterruptLetsTheWaitGoOnToItsTimeOut) {
  peer.start();
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  const pthread_t waiter = pthread_self();
  std::thread signaller([&] {
    std::this_thread::sleep_for(milliseconds(50));
    pthread_kill(waiter, SIGUSR2);
  });
  int rc = 1;
  const auto took = time_of([&] { rc = msr_wait_answer(device, 400); });
  signaller.join();
  sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_EQ(rc, MSR_NO_DATA);
  EXPECT_GE(took, milliseconds(390));
}

using CardOperation = DeviceTest;

TEST_F(CardOperation, AReadArmsWaitsAndCollectsTheTracks) {
  peer.expect(read_frame)
      .wait(milliseconds(100))
      .send(bytes_of_hex("1B 73 1B 01 41 42 43 1B 02 31 32 33 1B 03 39 38 37 3F 1C 1B 30"))
      .start();
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(msr_read_card(device, 3000, t1, t2, t3), MSR_STATUS_OK);
  EXPECT_STREQ(t1, "ABC");
  EXPECT_STREQ(t2, "123");
  EXPECT_STREQ(t3, "987");
}

TEST_F(CardOperation, AWriteReturnsTheDevicesStatus) {
  peer.expect(bytes_of_hex("1B 77 1B 73 1B 01 41 1B 02 31 1B 03 32 3F 1C")).send(bytes_of_hex("1B 39")).start();
  EXPECT_EQ(msr_write_card(device, -1, "A", "1", "2"), 0x39);
}

TEST_F(CardOperation, ATimeOutSendsTheCancelFrame) {
  peer.expect(bytes_of_hex("1B 63 07")).expect(cancel_frame).start();
  int rc = 1;
  const auto took = time_of([&] { rc = msr_erase_card(device, 200, 7); });
  EXPECT_EQ(rc, MSR_NO_DATA);
  EXPECT_GE(took, milliseconds(190));
}

TEST_F(CardOperation, AnInterruptSendsTheCancelFrame) {
  peer.expect(bytes_of_hex("1B 6D")).expect(cancel_frame).start();
  std::thread interrupter([&] {
    std::this_thread::sleep_for(milliseconds(100));
    msr_interrupt(device);
  });
  unsigned char r[MSR_TRACK_BUFFER_SIZE] = {9}, s[MSR_TRACK_BUFFER_SIZE] = {9}, u[MSR_TRACK_BUFFER_SIZE] = {9};
  EXPECT_EQ(msr_raw_read_card(device, -1, r, s, u), MSR_INTERRUPTED);
  interrupter.join();
  EXPECT_EQ(r[0], 9) << "no answer was read: the outputs are untouched";
}

TEST_F(CardOperation, AHangUpDuringTheWaitIsALinkError) {
  peer.expect(read_frame).wait(milliseconds(100)).hang_up().start();
  char t[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(msr_read_card(device, 5000, t, t, t), MSR_LINK_ERROR);
}

TEST_F(CardOperation, ACallFromAnotherThreadWaitsForTheOperationToEnd) {
  // Were the link test sent during the read's wait, its send would discard
  // the read's answer and the peer would see its frame too early.
  peer.expect(read_frame)
      .wait(milliseconds(300))
      .send(bytes_of_hex("1B 73 1B 01 41 41 1B 02 1B 03 3F 1C 1B 30"))
      .expect(bytes_of_hex("1B 65"))
      .send(bytes_of_hex("1B 79"))
      .start();
  std::atomic<int> link_test{0};
  std::thread other([&] {
    std::this_thread::sleep_for(milliseconds(100));
    link_test = msr_comm_test(device);
  });
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(msr_read_card(device, 5000, t1, t2, t3), MSR_STATUS_OK);
  other.join();
  EXPECT_STREQ(t1, "AA");
  EXPECT_EQ(link_test, MSR_CMD_OK);
}

}  // namespace
}  // namespace tavex::test
