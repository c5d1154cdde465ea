// SPDX-License-Identifier: MIT
// How events print: card data masked by default, in the words and in the raw
// bytes alike; shown when asked; one JSON object per line with the raw bytes.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "card_data.h"
#include "event_format.h"
#include "hex_dump.h"
#include "trace_lines.h"

namespace tavex::test {
namespace {

// SipHash-2-4's reference vectors: key 00..0F, messages 00, 00 01, ... .
TEST(CardDataMask, KeyedHashMatchesTheReferenceVectors) {
  std::array<std::uint8_t, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(trace::siphash24(key, {}), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(trace::siphash24(key, bytes_of_hex("00 01 02 03 04 05 06 07")), 0x93f5f5799a932462ULL);
  EXPECT_EQ(trace::siphash24(key, bytes_of_hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E")), 0xa129ca6149be45e5ULL);
}

TEST(CardDataMask, EachRunHasItsOwnKey) {
  const Bytes card = bytes_of_text("4000123456789010");
  EXPECT_NE(trace::CardDataMask().short_hash(card), trace::CardDataMask().short_hash(card));
  EXPECT_EQ(fixed_mask().short_hash(card), fixed_mask().short_hash(card));
  EXPECT_EQ(fixed_mask().short_hash(card).size(), 8u);
}

// A character write of "B1234" on track 1 and "99" on track 2.
trace::TraceEvent write_event() {
  trace::TraceEvent event;
  event.time_ms = 12.5;
  event.direction = trace::Direction::to_device;
  event.name = "write armed";
  event.raw = bytes_of_hex("1B 77 1B 73 1B 01 42 31 32 33 34 1B 02 39 39 1B 03 3F 1C");
  event.tracks = {{1, bytes_of_text("B1234"), true}, {2, bytes_of_text("99"), true}, {3, {}, true}};
  event.card_ranges = {{6, 11}, {13, 15}};
  return event;
}

TEST(EventFormat, MasksCardDataByDefault) {
  const trace::EventFormatter masked(fixed_mask(), false);
  const trace::TraceEvent event = write_event();
  const std::string hash1 = fixed_mask().short_hash(bytes_of_text("B1234"));
  const std::string hash2 = fixed_mask().short_hash(bytes_of_text("99"));
  EXPECT_EQ(masked.text_line(event), "    12.500  ->  write armed: track 1 5 chars #" + hash1 + ", track 2 2 chars #" +
                                         hash2 + ", track 3 empty");
  EXPECT_EQ(masked.raw_hex(event), "1B 77 1B 73 1B 01 .. .. .. .. .. 1B 02 .. .. 1B 03 3F 1C");

  const nlohmann::json line = nlohmann::json::parse(masked.json_line(event));
  EXPECT_EQ(line["hex"], "1B 77 1B 73 1B 01 .. .. .. .. .. 1B 02 .. .. 1B 03 3F 1C");
  EXPECT_EQ(line["tracks"][0], (nlohmann::json{{"track", 1}, {"length", 5}, {"hash", hash1}}));
  EXPECT_EQ(line["tracks"][2], (nlohmann::json{{"track", 3}, {"length", 0}}));
  EXPECT_EQ(masked.json_line(event).find("1234"), std::string::npos);
  EXPECT_EQ(masked.json_line(event).find("42 31"), std::string::npos);
}

TEST(EventFormat, ShowsCardDataWhenAsked) {
  const trace::EventFormatter shown(fixed_mask(), true);
  const trace::TraceEvent event = write_event();
  EXPECT_EQ(shown.text_line(event), "    12.500  ->  write armed: track 1 \"B1234\", track 2 \"99\", track 3 \"\"");
  const nlohmann::json line = nlohmann::json::parse(shown.json_line(event));
  EXPECT_EQ(line["hex"], "1B 77 1B 73 1B 01 42 31 32 33 34 1B 02 39 39 1B 03 3F 1C");
  EXPECT_EQ(line["tracks"][0],
            (nlohmann::json{{"track", 1}, {"length", 5}, {"text", "B1234"}, {"hex", "42 31 32 33 34"}}));
}

TEST(EventFormat, JsonCarriesEveryField) {
  trace::TraceEvent event;
  event.time_ms = 1.23456;
  event.direction = trace::Direction::to_application;
  event.kind = trace::EventKind::reply;
  event.name = "RAM test";
  event.outcome = "status 0x30 (\"0\") success";
  event.status = 0x30;
  event.answer_ms = 0.4004;
  event.raw = bytes_of_hex("1B 30");
  const trace::EventFormatter formatter(fixed_mask(), false);
  EXPECT_EQ(formatter.json_line(event),
            R"({"time_ms":1.235,"direction":"to_application","event":"reply","name":"RAM test",)"
            R"("outcome":"status 0x30 (\"0\") success","status":48,"answer_ms":0.4,"break":false,"hex":"1B 30"})");
  event.problem = "the reply stopped part way";
  const nlohmann::json line = nlohmann::json::parse(formatter.json_line(event));
  EXPECT_EQ(line["break"], true);
  EXPECT_EQ(line["problem"], "the reply stopped part way");
  EXPECT_EQ(formatter.text_line(event),
            "     1.235  <-  RAM test: status 0x30 (\"0\") success  (0.400 ms)  !! the reply stopped part way [1B 30]");
}

// The process's time zone set for as long as it lives, then put back.
class PinnedZone {
 public:
  explicit PinnedZone(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~PinnedZone() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  PinnedZone(const PinnedZone&) = delete;
  PinnedZone& operator=(const PinnedZone&) = delete;

 private:
  std::optional<std::string> before_;
};

TEST(EventFormat, WallTimeIsLocalToTheMillisecondWithTheOffsetInJson) {
  struct Case {
    const char* zone;  // POSIX TZ rules: fixed offsets, no time zone files needed
    long long unix_ms;
    const char* text;
    const char* iso;
  };
  // 1798884307123 ms is 2027-01-02 10:05:07.123 UTC.
  const Case cases[] = {
      {"<+0130>-01:30", 1798884307123, "11:35:07.123", "2027-01-02T11:35:07.123+01:30"},
      {"<-0330>03:30", 1798884307123, "06:35:07.123", "2027-01-02T06:35:07.123-03:30"},
      {"UTC0", 1798884307123, "10:05:07.123", "2027-01-02T10:05:07.123+00:00"},
      // Rounded down, never later than it was; west of UTC the day before.
      {"<-0330>03:30", 1798851599999, "21:29:59.999", "2027-01-01T21:29:59.999-03:30"},
  };
  trace::TraceEvent event;
  event.time_ms = 15.9;
  event.name = "link test";
  const trace::EventFormatter wall(fixed_mask(), false, trace::TimeMode::wall);
  const trace::EventFormatter since_start(fixed_mask(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const PinnedZone zone(c.zone);
    event.wall = std::chrono::system_clock::time_point(std::chrono::milliseconds(c.unix_ms));
    EXPECT_EQ(wall.text_line(event), std::string(c.text) + "  --  link test");
    EXPECT_EQ(wall.json_line(event),
              std::string(R"({"time_ms":15.9,"time":")") + c.iso +
                  R"(","direction":"proxy","event":"command","name":"link test","break":false})");
    // The time since the start stays the default.
    EXPECT_EQ(since_start.text_line(event), "    15.900  --  link test");
    EXPECT_FALSE(nlohmann::json::parse(since_start.json_line(event)).contains("time"));
  }
}

}  // namespace
}  // namespace tavex::test
