// SPDX-License-Identifier: MIT
// A test with the library's port open on a scripted peer's pty.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "scripted_peer.h"
#include "tavexmsr.h"
#include "time_scale.h"

namespace tavex::test {

using std::chrono::milliseconds;

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer.available()) {
      GTEST_SKIP() << "no pseudo-terminal available";
    }
    ASSERT_EQ(MSR_InitComm(peer.path().c_str(), 9600), MSR_SUCCESS) << peer.path();
  }

  void TearDown() override {
    MSR_ExitComm();
    EXPECT_EQ(peer.finish(), "");
  }

  ScriptedPeer peer;
};

// How long a call took, in milliseconds.
inline milliseconds time_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace tavex::test
