// SPDX-License-Identifier: MIT
// The Telnet filter of rfc2217:// ports: what a server sends, in one piece
// and a byte at a time, gives the device's bytes alone (0xFF undoubled, every
// command and subnegotiation taken out), the answers owed to the server, and
// what COM-PORT-CONTROL said; the client's own bytes go out escaped.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "case_name.h"
#include "hex_dump.h"
#include "link/telnet.h"

namespace tavex::test {
namespace {

namespace telnet = tavex::link::telnet;
using telnet::ComPort;

struct FilterCase {
  const char* name;
  bool opened;  // the client sent its opening requests first
  const char* input;
  const char* data;
  const char* replies;
  ComPort com_port;
  std::uint32_t rate;
  friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

struct Filtered {
  Bytes data, replies;
  ComPort com_port;
  std::uint32_t rate;
};

Filtered run(const FilterCase& c, std::size_t piece) {
  telnet::Filter filter;
  std::uint8_t opening[telnet::Filter::opening_bytes];
  if (c.opened) filter.opening(opening);
  Bytes input = bytes_of_hex(c.input);
  Filtered out{{}, {}, ComPort::unknown, 0};
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const std::size_t n = std::min(piece, input.size() - at);
    const std::size_t kept = filter.filter(input.data() + at, n);
    out.data.insert(out.data.end(), input.begin() + static_cast<long>(at),
                    input.begin() + static_cast<long>(at + kept));
    out.replies.insert(out.replies.end(), filter.replies(), filter.replies() + filter.reply_size());
    filter.replies_sent();
  }
  out.com_port = filter.com_port();
  out.rate = filter.rate_answer();
  return out;
}

class TelnetFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TelnetFilter, KeepsTheDeviceBytesAloneWholeOrSplit) {
  const FilterCase& c = GetParam();
  for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Filtered out = run(c, piece);
    EXPECT_EQ(hex(out.data), hex(bytes_of_hex(c.data)));
    EXPECT_EQ(hex(out.replies), hex(bytes_of_hex(c.replies)));
    EXPECT_EQ(out.com_port, c.com_port);
    EXPECT_EQ(out.rate, c.rate);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetFilter,
    ::testing::Values(
        FilterCase{"PlainData", true, "1B 73 0D 00 0A 3F 1C", "1B 73 0D 00 0A 3F 1C", "", ComPort::unknown, 0},
        FilterCase{"DoubledFfIsOneByte", true, "41 FF FF 42 FF FF FF FF", "41 FF 42 FF FF", "", ComPort::unknown, 0},
        FilterCase{"TwoByteCommandsVanish", true, "41 FF F1 42 FF F9 43", "41 42 43", "", ComPort::unknown, 0},
        FilterCase{"ComPortAgreed", true, "FF FD 2C 41", "41", "", ComPort::accepted, 0},
        FilterCase{"ComPortRefused", true, "FF FE 2C", "", "", ComPort::refused, 0},
        FilterCase{"OurRequestsAnsweredAreNotAnsweredAgain", true, "FF FD 00 FF FB 00 FF FD 03 FF FB 03", "", "",
                   ComPort::unknown, 0},
        FilterCase{"UnknownOptionsDeclined", true, "FF FB 01 FF FD 18 FF FB 05", "", "FF FE 01 FF FC 18 FF FE 05",
                   ComPort::unknown, 0},
        FilterCase{"AnOfferUnaskedIsAgreedOnce", false, "FF FB 00 FF FB 00 FF FD 03", "", "FF FD 00 FF FB 03",
                   ComPort::unknown, 0},
        FilterCase{"AnOptionTurnedOffIsAcknowledged", false, "FF FD 00 FF FE 00 FF FE 00", "", "FF FB 00 FF FC 00",
                   ComPort::unknown, 0},
        FilterCase{"RateAnswer", true, "41 FF FA 2C 65 00 00 25 80 FF F0 42", "41 42", "", ComPort::unknown, 9600},
        FilterCase{"RateAnswerWithAnFfByte", true, "FF FA 2C 65 00 01 FF FF 00 FF F0", "", "", ComPort::unknown,
                   0x0001FF00},
        FilterCase{"LongSubnegotiationKeepsItsStart", true, "FF FA 2C 65 00 00 4B 00 01 02 03 04 05 06 FF F0 41", "41",
                   "", ComPort::unknown, 19200},
        FilterCase{"OtherAnswersAndOptionsIgnored", true, "FF FA 2C 70 01 FF F0 FF FA 18 01 FF F0 41", "41", "",
                   ComPort::unknown, 0},
        FilterCase{"ABrokenSubnegotiationEndsAtTheNextCommand", true, "FF FA 2C 65 00 FF FB 01 43", "43", "FF FE 01",
                   ComPort::unknown, 0}),
    CaseName());

TEST(TelnetOut, CommandsAndDataGoOutWithFfDoubled) {
  std::uint8_t out[telnet::subnegotiation_bytes];
  std::size_t n = telnet::com_port_command(telnet::set_baudrate, 9600, 4, out);
  EXPECT_EQ(hex(Bytes(out, out + n)), "FF FA 2C 01 00 00 25 80 FF F0");
  n = telnet::com_port_command(telnet::set_baudrate, 0xFFFFFFFF, 4, out);
  ASSERT_EQ(n, telnet::subnegotiation_bytes);
  EXPECT_EQ(hex(Bytes(out, out + n)), "FF FA 2C 01 FF FF FF FF FF FF FF FF FF F0");
  n = telnet::com_port_command(telnet::purge_data, telnet::purge_receive, 1, out);
  EXPECT_EQ(hex(Bytes(out, out + n)), "FF FA 2C 0C 01 FF F0");

  const Bytes data = bytes_of_hex("1B FF 3F FF");
  std::uint8_t room[5];
  std::size_t consumed = 0;
  n = telnet::escape(data.data(), data.size(), room, sizeof room, consumed);
  EXPECT_EQ(hex(Bytes(room, room + n)), "1B FF FF 3F") << "a pair is never split";
  EXPECT_EQ(consumed, 3u);
  n = telnet::escape(data.data() + consumed, data.size() - consumed, room, sizeof room, consumed);
  EXPECT_EQ(hex(Bytes(room, room + n)), "FF FF");
  EXPECT_EQ(consumed, 1u);
}

}  // namespace
}  // namespace tavex::test
