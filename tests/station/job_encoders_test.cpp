// SPDX-License-Identifier: MIT
// The encoders of a job: a lost encoder reopened while another thread (the
// Ctrl-C handler, or a worker whose row ended the job) interrupts every
// encoder. The handle being replaced must never be used once closed: a
// ThreadSanitizer build (-DTAVEXMSR_SANITIZE=thread) shows such a use as a
// race between the port's close and the interrupt's wake-up, every run; the
// address sanitizer (the sanitize preset) when the two meet in time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "global_options.h"
#include "job_encoders.h"

namespace tavex::test {
namespace {

TEST(JobEncoders, AReopenWhileEveryEncoderIsInterruptedNeverUsesAClosedHandle) {
  tool::GlobalOptions options;
  options.ports = {std::string(tool::virtual_port_name)};
  job::EncoderPool pool(options);
  std::atomic<bool> reopening{true};
  std::jthread interrupter([&] {
    while (reopening.load()) pool.interrupt_all();
  });
  std::size_t answered = 0;
  for (int round = 0; round < 2000; ++round) answered += pool.reopen(0) ? 1u : 0u;
  reopening.store(false);
  interrupter.join();
  EXPECT_GT(answered, 0u) << "the device never answered after a reopen";
  EXPECT_TRUE(pool.encoder(0).is_open());
}

}  // namespace
}  // namespace tavex::test
