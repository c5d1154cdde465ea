// SPDX-License-Identifier: MIT
// The Telnet filter of rfc2217:// ports on anything a server may send. The
// first byte chooses where the rest is cut into pieces (a command split
// between two reads); the pieces must filter to exactly what the whole
// does, never keep more bytes than came, and owe the server only whole
// three-byte answers within the bound. And any data, escaped as the client
// sends it, must filter back to itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "link/telnet.h"

namespace {

namespace telnet = tavex::link::telnet;

struct Outcome {
  std::vector<std::uint8_t> data;
  telnet::ComPort com_port;
  std::uint32_t rate;
};

Outcome filter_in_pieces(const std::uint8_t* input, std::size_t size, std::size_t piece, bool opened) {
  telnet::Filter filter;
  std::uint8_t opening[telnet::Filter::opening_bytes];
  if (opened) filter.opening(opening);
  tavex::fuzz::ExactBytes copy(input, size);
  std::vector<std::uint8_t> bytes(copy.data(), copy.data() + copy.size());
  Outcome out{{}, telnet::ComPort::unknown, 0};
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = piece < bytes.size() - at ? piece : bytes.size() - at;
    const std::size_t kept = filter.filter(bytes.data() + at, n);
    TAVEX_FUZZ_CHECK(kept <= n);
    out.data.insert(out.data.end(), bytes.begin() + static_cast<long>(at),
                    bytes.begin() + static_cast<long>(at + kept));
    TAVEX_FUZZ_CHECK(filter.reply_size() % 3 == 0 && filter.reply_size() <= 30);
    for (std::size_t i = 0; i < filter.reply_size(); i += 3) TAVEX_FUZZ_CHECK(filter.replies()[i] == telnet::iac);
    filter.replies_sent();
  }
  out.com_port = filter.com_port();
  out.rate = filter.rate_answer();
  return out;
}

void escaped_data_comes_back(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> sent(2 * size + 1);
  std::size_t consumed = 0;
  const std::size_t n = telnet::escape(data, size, sent.data(), sent.size(), consumed);
  TAVEX_FUZZ_CHECK(consumed == size);
  telnet::Filter filter;
  const std::size_t kept = filter.filter(sent.data(), n);
  TAVEX_FUZZ_CHECK(kept == size);
  for (std::size_t i = 0; i < size; ++i) TAVEX_FUZZ_CHECK(sent[i] == data[i]);
  TAVEX_FUZZ_CHECK(filter.reply_size() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 7;
  const bool opened = (data[0] & 0x80) != 0;
  const Outcome whole = filter_in_pieces(data + 1, size - 1, size, opened);
  const Outcome split = filter_in_pieces(data + 1, size - 1, piece, opened);
  TAVEX_FUZZ_CHECK(whole.data == split.data);
  TAVEX_FUZZ_CHECK(whole.com_port == split.com_port && whole.rate == split.rate);
  escaped_data_comes_back(data + 1, size - 1);
  return 0;
}
