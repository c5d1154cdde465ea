// SPDX-License-Identifier: MIT
// The decoder on its own: bytes from each side at chosen times, and the lines
// it makes of them, for exchanges that keep the protocol and ones that break it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "decoder.h"
#include "hex_dump.h"
#include "trace_lines.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;
using trace::TraceDecoder;

// One step of a case: bytes from a side, or time passing.
struct Step {
  enum class Side { application, device, wait } side;
  std::string hex;  // bytes, for application and device
  int ms = 0;       // for wait
};

Step app(std::string hex) { return {Step::Side::application, std::move(hex), 0}; }
Step dev(std::string hex) { return {Step::Side::device, std::move(hex), 0}; }
Step wait(int ms) { return {Step::Side::wait, {}, ms}; }

struct DecoderCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> lines;
};

std::vector<trace::TraceEvent> run_steps(const std::vector<Step>& steps) {
  std::vector<trace::TraceEvent> events;
  const auto start = TraceDecoder::Clock::time_point{} + std::chrono::hours(1);
  TraceDecoder decoder(start, [&](trace::TraceEvent event) { events.push_back(std::move(event)); });
  auto now = start;
  for (const Step& step : steps) {
    const std::vector<std::uint8_t> bytes = step.hex.empty() ? std::vector<std::uint8_t>{} : bytes_of_hex(step.hex);
    switch (step.side) {
      case Step::Side::application:
        decoder.from_application(now, bytes.data(), bytes.size());
        break;
      case Step::Side::device:
        decoder.from_device(now, bytes.data(), bytes.size());
        break;
      case Step::Side::wait: {
        // Time passes as the proxy's loop lets it: the loop wakes just after
        // the decoder's next deadline, and at the end of the wait.
        const auto end = now + milliseconds(step.ms);
        while (const std::optional<TraceDecoder::Clock::time_point> due = decoder.next_deadline()) {
          if (*due + milliseconds(1) > end) break;
          if (*due + milliseconds(1) <= now) {
            ADD_FAILURE() << "a deadline that tick() leaves in place";
            break;
          }
          decoder.tick(now = *due + milliseconds(1));
        }
        decoder.tick(now = end);
        break;
      }
    }
    now += milliseconds(1);
  }
  decoder.flush(now);
  return events;
}

class DecoderCases : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderCases, DecodesToLines) {
  const std::vector<trace::TraceEvent> events = run_steps(GetParam().steps);
  EXPECT_EQ(plain_lines(events), GetParam().lines);
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string ok_words = "status 0x30 (\"0\") success";
const std::string reply_error = "the application gets MSR_REPLY_ERROR (-2)";
const std::string link_error = "the application gets MSR_LINK_ERROR (-1)";

INSTANTIATE_TEST_SUITE_P(
    Exchanges, DecoderCases,
    ::testing::Values(
        DecoderCase{"link_test_ok", {app("1B 65"), dev("1B 79")}, {"->  link test", "<-  link test: ok"}},
        DecoderCase{"reply_in_pieces",
                    {app("1B 6F 08 05 05"), dev("1B"), dev("30 08"), dev("05 05")},
                    {"->  set BPC 8,5,5", "<-  set BPC: " + ok_words + ", then 8,5,5"}},
        DecoderCase{"status_with_words",
                    {app("1B 62 55"), dev("1B 33")},
                    {"->  select BPI 85",
                     "<-  select BPI: status 0x33 (\"3\") an argument value is outside what the command accepts"}},
        DecoderCase{"undocumented_status",
                    {app("1B 87"), dev("1B 41")},
                    {"->  RAM test", "<-  RAM test: status 0x41 (\"A\") undocumented"}},
        DecoderCase{"values",
                    {app("1B 6C"), dev("1B 3D 16"), app("1B 64"), dev("1B 48"), app("1B 74"), dev("1B 33 30"),
                     app("1B 76"), dev("1B 54 56 58 20 31 2E 30 30")},
                    {"->  check leading zeros", "<-  check leading zeros: leading zeros 61,22", "->  coercivity status",
                     "<-  coercivity status: coercivity \"H\"", "->  model", "<-  model: model \"3\"",
                     "->  firmware version", "<-  firmware version: firmware \"TVX 1.00\""}},
        DecoderCase{"acknowledged_any_byte",
                    {app("1B 78"), dev("1B 00")},
                    {"->  set high coercivity", "<-  set high coercivity: ok (status 0x00 undocumented)"}},
        DecoderCase{"read_cycle",
                    {app("1B 72"), wait(300), dev("1B 73 1B 01 41 42 1B 02 43 44 1B 03 45 3F 3F 1C 1B 30")},
                    {"->  read armed", "<-  read answer: track 1 \"AB\", track 2 \"CD\", track 3 \"E?\"; " + ok_words}},
        DecoderCase{"raw_read_cycle",
                    {app("1B 6D"), dev("1B 73 1B 01 02 3F 1B 1B 03 00 3F 1C 1B 30")},
                    {"->  raw read armed", "<-  raw read answer: track 1 [3F 1B], track 3 []; " + ok_words}},
        DecoderCase{"write_cycle",
                    {app("1B 77 1B 73 1B 01 41 1B 02 1B 03 3F 1C"), dev("1B 30")},
                    {"->  write armed: track 1 \"A\", track 2 \"\", track 3 \"\"", "<-  write answer: " + ok_words}},
        DecoderCase{
            "raw_write_cycle",
            {app("1B 6E 1B 73 1B 01 01 AA 1B 02 02 BB CC 1B 03 00 3F 1C"), dev("1B 39")},
            {"->  raw write armed: track 1 [AA], track 2 [BB CC], track 3 []",
             "<-  raw write answer: status 0x39 (\"9\") the data cannot be recorded with the track's settings"}},
        DecoderCase{"erase_then_cancel",
                    {app("1B 63 07"), app("1B 61")},
                    {"->  erase armed 7", "->  reset/cancel: ends the armed erase"}},
        DecoderCase{"unknown_command",
                    {app("1B 99"), wait(60), dev("1B 34")},
                    {"->  unknown command 0x99  !! the device knows no command 0x99 [1B 99]",
                     "<-  answer to the bad frame: status 0x34 (\"4\") the device does not know the command"}},
        DecoderCase{
            "noise_before_a_frame",
            {app("41 42"), app("1B 65"), dev("1B 79")},
            {"->  !! bytes outside any frame (a frame begins with ESC) [41 42]", "->  link test", "<-  link test: ok"}},
        DecoderCase{
            "malformed_write",
            {app("1B 77 1B 74 41 42"), wait(100)},
            {"->  write armed  !! malformed frame: expected the block start \"s\" (73), got 74 [1B 77 1B 74 41 42]"}},
        DecoderCase{
            "reply_without_esc",
            {app("1B 65"), dev("41 79")},
            {"->  link test", "<-  link test  !! the reply does not begin with ESC: " + reply_error + " [41 79]"}},
        DecoderCase{"wrong_link_answer",
                    {app("1B 65"), dev("1B 78")},
                    {"->  link test", "<-  link test: answered 0x78  !! the link test's answer is not \"y\": " +
                                          reply_error + " [1B 78]"}},
        DecoderCase{
            "reply_too_short",
            {app("1B 87"), dev("1B"), wait(200)},
            {"->  RAM test", "<-  RAM test  !! the reply stopped part way (1 byte of 2): " + link_error + " [1B]"}},
        DecoderCase{
            "no_reply",
            {app("1B 65"), wait(1100)},
            {"->  link test", "<-  link test  !! no reply in the application's time (no reply of 2): " + link_error}},
        DecoderCase{
            "reply_too_long",
            {app("1B 65"), dev("1B 79 30"), wait(200)},
            {"->  link test", "<-  link test: ok", "<-  !! 1 byte from the device that no command asked for [30]"}},
        DecoderCase{"bytes_nobody_asked_for",
                    {dev("1B 30"), wait(200)},
                    {"<-  !! 2 bytes from the device that no command asked for [1B 30]"}},
        DecoderCase{
            "answer_breaks_layout",
            {app("1B 72"), dev("1B 73 1B 02 41 1B 30"), wait(200)},
            {"->  read armed",
             "<-  read answer  !! the answer breaks the layout at byte 4: expected track number 1 (01), got 02; "
             "the application's poll gets MSR_REPLY_ERROR (-2) [1B 73 1B 02]",
             "<-  !! 3 bytes from the device that are the rest of a broken answer [41 1B 30]"}},
        DecoderCase{
            "answer_stops_part_way",
            {app("1B 72"), dev("1B 73 1B 01 41"), wait(200)},
            {"->  read armed",
             "<-  read answer: track 1 \"A\"  !! the answer stopped part way (5 bytes, still waiting for the rest "
             "of the track block): " +
                 link_error + " [1B 73 1B 01 41]"}},
        DecoderCase{"track_too_long",
                    {app("1B 72"), dev("1B 73 1B 01" + repeated(" 41", 256) + " 1B"), wait(200)},
                    {"->  read armed",
                     "<-  read answer: track 1 \"" + std::string(255, 'A') +
                         "\"  !! the answer breaks the layout at byte 260: "
                         "track 1 is longer than 255 characters; the application's poll gets MSR_REPLY_ERROR (-2) [1B "
                         "73 1B 01" +
                         repeated(" 41", 256) + "]",
                     "<-  !! 1 byte from the device that are the rest of a broken answer [1B]"}}),
    CaseName{});

// What the decoder holds after the steps, and whether time alone ends it: the
// proxy sleeps until next_deadline(), so a deadline that comes late is an
// event reported late, and one that is missing an event that waits for the
// next bytes.
struct DeadlineCase {
  std::string name;
  std::vector<Step> steps;
  bool time_ends_it;
  friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }
};

class DecoderDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(DecoderDeadline, IsWhenTimeFirstEndsWhatIsHeld) {
  std::size_t events = 0;
  const auto start = TraceDecoder::Clock::time_point{} + std::chrono::hours(1);
  TraceDecoder decoder(start, [&](trace::TraceEvent) { ++events; });
  auto now = start;
  for (const Step& step : GetParam().steps) {
    const std::vector<std::uint8_t> bytes = bytes_of_hex(step.hex);
    if (step.side == Step::Side::application) decoder.from_application(now, bytes.data(), bytes.size());
    if (step.side == Step::Side::device) decoder.from_device(now, bytes.data(), bytes.size());
    now += milliseconds(1);
  }
  const std::optional<TraceDecoder::Clock::time_point> due = decoder.next_deadline();
  ASSERT_EQ(due.has_value(), GetParam().time_ends_it);
  if (!due) return;
  const std::size_t held = events;
  decoder.tick(*due - milliseconds(1));
  EXPECT_EQ(events, held) << "reported before its deadline";
  decoder.tick(*due + milliseconds(1));
  EXPECT_GT(events, held) << "not reported just after its deadline";
  // What follows (the device's answer to a bad frame) has a later one.
  const std::optional<TraceDecoder::Clock::time_point> next = decoder.next_deadline();
  if (next) {
    EXPECT_GT(*next, *due + milliseconds(1));
  }
}

INSTANTIATE_TEST_SUITE_P(Held, DecoderDeadline,
                         ::testing::Values(DeadlineCase{"no_reply", {app("1B 65")}, true},
                                           DeadlineCase{"reply_stops_part_way", {app("1B 87"), dev("1B")}, true},
                                           DeadlineCase{
                                               "answer_stops_part_way", {app("1B 72"), dev("1B 73 1B 01 41")}, true},
                                           DeadlineCase{"bytes_nobody_asked_for", {dev("1B 30")}, true},
                                           DeadlineCase{"frame_cut_short", {app("1B 77 1B 74 41 42")}, true},
                                           DeadlineCase{"unknown_command", {app("1B 99")}, true},
                                           DeadlineCase{"exchange_complete", {app("1B 65"), dev("1B 79")}, false},
                                           DeadlineCase{"card_operation_waits_for_a_swipe", {app("1B 72")}, false}),
                         CaseName{});

}  // namespace
}  // namespace tavex::test
