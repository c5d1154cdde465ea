// SPDX-License-Identifier: MIT
// The batch engine's options: a time-out that no card operation takes is
// refused before the first row, with nothing asked of the encoder.
#include "batch_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "device_limits.h"

namespace {

using namespace tavex::batch;

// Counts what it is asked to do; every card is written and read back.
class CountingEncoder final : public CardEncoder {
 public:
  CardOutcome write_tracks(const Tracks& tracks, int) override {
    ++calls;
    card = tracks;
    return {0x30, {}};
  }
  CardOutcome read_tracks(int) override {
    ++calls;
    return {0x30, card};
  }
  int calls = 0;
  Tracks card;
};

TEST(BatchEngine, RefusesATimeoutNoCardOperationTakes) {
  const int least = card_timeout_ms(min_card_timeout_s);
  const int most = card_timeout_ms(max_card_timeout_s);
  const std::vector<BatchRow> rows = {{1, 1, {"ONE", "1", ""}, std::nullopt}};
  const std::atomic<bool> stop{false};
  for (const int timeout_ms : {INT_MIN, -1, 0, least - 1, most + 1, INT_MAX}) {
    SCOPED_TRACE(timeout_ms);
    CountingEncoder encoder;
    BatchOptions options;
    options.verify = true;
    options.timeout_ms = timeout_ms;
    try {
      run_batch(encoder, rows, options, {}, stop);
      ADD_FAILURE() << "run_batch took it";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("out of range; give from 0.05 to 86400 seconds; nothing was sent"),
                std::string::npos)
          << error.what();
    }
    EXPECT_THROW(encode_row(encoder, rows[0], true, timeout_ms), std::invalid_argument);
    EXPECT_EQ(encoder.calls, 0);
  }
  for (const int timeout_ms : {least, most}) {
    CountingEncoder encoder;
    BatchOptions options;
    options.verify = true;
    options.timeout_ms = timeout_ms;
    EXPECT_EQ(run_batch(encoder, rows, options, {}, stop)[0].state, RowState::verified) << timeout_ms;
    EXPECT_EQ(encoder.calls, 2);
  }
}

TEST(CardTimeout, NamesWhatIsWrongWithTheSeconds) {
  struct Case {
    double seconds;
    const char* words;  // empty: taken
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "the time-out is not a number"},
      {std::numeric_limits<double>::infinity(), "the time-out is infinite"},
      {-std::numeric_limits<double>::infinity(), "the time-out is infinite"},
      {-1, "the time-out of -1 seconds is out of range"},
      {0.049, "out of range"},
      {86400.001, "out of range"},
      {0.05, ""},
      {86400, ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> problem = card_timeout_problem(c.seconds);
    if (*c.words == '\0') {
      EXPECT_FALSE(problem) << c.seconds << ": " << problem.value_or("");
    } else {
      ASSERT_TRUE(problem) << c.seconds;
      EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
    }
  }
}

}  // namespace
