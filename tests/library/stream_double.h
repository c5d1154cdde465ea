// SPDX-License-Identifier: MIT
// A byte stream for msr_open_stream inside the test's process: the device's
// side answers the frames of a script, each after a delay and a byte at a
// time at a pace, and any of the stream's calls can be made to fail. Bytes
// "arrive" at their time on the monotonic clock: read() gives those whose
// time has come, and wait() sleeps on a condition variable until the next
// one, its time-out or wake(). Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "hex_dump.h"
#include "tavexmsr_device.h"

namespace tavex::test {

class StreamDouble {
 public:
  using Clock = std::chrono::steady_clock;
  using milliseconds = std::chrono::milliseconds;

  enum class Call { write, read, wait };

  // The table for msr_open_stream, on this double.
  msr_stream table();

  // Once the host has written frame (after the frames before it in the
  // script), reply arrives: its first byte delay later, each next byte pace
  // after the one before.
  StreamDouble& answer(const Bytes& frame, const Bytes& reply, milliseconds delay = milliseconds(0),
                       milliseconds pace = milliseconds(0));

  // Bytes that nobody asked for, arriving as answer()'s do, from now.
  void device_sends(const Bytes& bytes, milliseconds delay = milliseconds(0), milliseconds pace = milliseconds(0));

  // From now on the call returns -1.
  void fail(Call call);

  // From now on each write takes at most count bytes (0: none, after
  // waiting out its time-out, as a stream with no room does).
  void take_at_most(std::size_t count);

  // From now on the call (write, or read when it has bytes to give) reports
  // one byte more than it was given room for, as a broken stream might.
  void overstate(Call call);

  // Everything the host wrote.
  Bytes written();

  // How often write, read, wait and close were called, all together, and
  // close alone.
  int calls();
  int closes();

  // "" when the script was used up and every byte written was a frame of it;
  // else what went wrong, with both sides in hex.
  std::string finish();

 private:
  struct Arrival {
    std::uint8_t byte;
    Clock::time_point at;
  };
  struct Exchange {
    Bytes frame, reply;
    milliseconds delay, pace;
  };

  static int MSR_CALL write_call(void* self, const unsigned char* bytes, int length, int timeout_ms);
  static int MSR_CALL read_call(void* self, unsigned char* buffer, int capacity);
  static int MSR_CALL wait_call(void* self, int timeout_ms);
  static void MSR_CALL wake_call(void* self);
  static void MSR_CALL close_call(void* self);

  int write(const unsigned char* bytes, int length, int timeout_ms);
  int read(unsigned char* buffer, int capacity);
  int wait(int timeout_ms);
  void queue(const Bytes& bytes, milliseconds delay, milliseconds pace);  // with lock_ held
  bool byte_arrived() const;                                              // with lock_ held

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Arrival> to_host_;
  std::deque<Exchange> script_;
  Bytes written_;
  Bytes unmatched_;  // written since the last frame of the script
  std::size_t write_limit_ = SIZE_MAX;
  bool fail_write_ = false, fail_read_ = false, fail_wait_ = false;
  bool overstate_write_ = false, overstate_read_ = false;
  bool woken_ = false;
  int calls_ = 0;
  int closes_ = 0;
};

}  // namespace tavex::test
