// SPDX-License-Identifier: MIT
// A frame that would outgrow its buffer is never sent: the builders cannot make
// one (the limits beside them), and send_frame refuses one all the same.
#include <gtest/gtest.h>

#include <cstdint>

#include "link/memory.h"
#include "link/transport.h"
#include "protocol/exchange.h"
#include "protocol/framing.h"
#include "tavexmsr.h"

namespace {

using tavex::protocol::Frame;
using tavex::protocol::FRAME_CAPACITY;

TEST(Frame, RefusesToGrowPastItsCapacityAndIsNotSent) {
  Frame frame;
  const std::uint8_t block[FRAME_CAPACITY - 1] = {};
  ASSERT_TRUE(frame.append(block, sizeof block));
  EXPECT_TRUE(frame.push(0x1B));
  EXPECT_FALSE(frame.overflowed()) << "exactly full";
  EXPECT_FALSE(frame.push(0x1B));
  EXPECT_FALSE(frame.append(block, 1));
  EXPECT_TRUE(frame.overflowed());
  EXPECT_EQ(frame.size(), FRAME_CAPACITY);

  tavex::link::memory::reset();
  tavex::link::PortSpace space;
  tavex::link::Port& port = tavex::link::make_port(space);
  ASSERT_TRUE(tavex::link::open(port, "memory", 9600));
  EXPECT_EQ(tavex::protocol::send_frame(port, frame), MSR_PARAM_ERROR);
  std::uint8_t sent[FRAME_CAPACITY];
  EXPECT_EQ(tavex::link::memory::take_host_bytes(sent, sizeof sent), 0u) << "nothing was sent";
  tavex::link::end_port(port);
}

}  // namespace
