// SPDX-License-Identifier: MIT
// A test with a device of the handle API open on a scripted peer's pty.
#pragma once

#include <gtest/gtest.h>

#include "peer_fixture.h"
#include "scripted_peer.h"
#include "tavexmsr_device.h"

namespace tavex::test {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer.available()) {
      GTEST_SKIP() << "no pseudo-terminal available";
    }
    ASSERT_EQ(msr_open(peer.path().c_str(), 9600, &device), MSR_SUCCESS) << peer.path();
  }

  void TearDown() override {
    msr_close(device);
    EXPECT_EQ(peer.finish(), "");
  }

  ScriptedPeer peer;
  msr_device* device = nullptr;
};

}  // namespace tavex::test
