// SPDX-License-Identifier: MIT
#include "handle_encoder.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace tavex::batch {

namespace {

using TextBuffer = std::array<char, MSR_TRACK_BUFFER_SIZE>;
using CountedBuffer = std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>;

std::string text_of(const TextBuffer& buffer) {
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// Every card operation begins with a link test: a device that does not
// answer is reported as such at once (MSR_LINK_ERROR, or MSR_REPLY_ERROR for
// an answer of another layout), not as no swipe after the whole wait.
int link_result(msr_device* device) {
  const int tested = msr_comm_test(device);
  return tested == MSR_CMD_OK ? MSR_SUCCESS : tested;
}

}  // namespace

HandleEncoder::~HandleEncoder() { close(); }

DeviceOpener port_opener(const std::string& path) {
  return [path](int baud, msr_device** device) { return msr_open(path.c_str(), baud, device); };
}

int HandleEncoder::open(const std::string& port, int baud) { return open(port_opener(port), baud); }

int HandleEncoder::open(const DeviceOpener& opener, int baud) {
  close();
  msr_device* device = nullptr;
  const int opened = opener(baud, &device);
  if (opened == MSR_SUCCESS) device_.store(device);
  return opened;
}

// An interrupt from another thread, or from a signal handler on another
// thread, may have loaded the handle just before it was taken away here: the
// device is freed only once no interrupt holds it. (A handler that runs on
// this thread finishes before close goes on, so this never waits for it.)
void HandleEncoder::close() noexcept {
  msr_device* const device = device_.exchange(nullptr);
  while (interrupting_.load() != 0) std::this_thread::yield();
  msr_close(device);
}

CardOutcome HandleEncoder::write_tracks(const Tracks& tracks, int timeout_ms) {
  CardOutcome outcome;
  outcome.result = link_result(handle());
  outcome.unanswered = outcome.result != MSR_SUCCESS;
  if (outcome.unanswered) return outcome;
  outcome.result = msr_write_card(handle(), timeout_ms, tracks[0].c_str(), tracks[1].c_str(), tracks[2].c_str());
  return outcome;
}

CardOutcome HandleEncoder::read_tracks(int timeout_ms) {
  std::array<TextBuffer, 3> buffers{};
  CardOutcome outcome;
  outcome.result = link_result(handle());
  outcome.unanswered = outcome.result != MSR_SUCCESS;
  if (outcome.unanswered) return outcome;
  outcome.result = msr_read_card(handle(), timeout_ms, buffers[0].data(), buffers[1].data(), buffers[2].data());
  for (std::size_t index = 0; index < buffers.size(); ++index) outcome.tracks[index] = text_of(buffers[index]);
  return outcome;
}

RawOutcome HandleEncoder::read_raw(int timeout_ms) {
  // A track whose section does not arrive keeps its buffer: count 0.
  std::array<CountedBuffer, 3> buffers{};
  RawOutcome outcome;
  outcome.result = link_result(handle());
  outcome.unanswered = outcome.result != MSR_SUCCESS;
  if (outcome.unanswered) return outcome;
  outcome.result = msr_raw_read_card(handle(), timeout_ms, buffers[0].data(), buffers[1].data(), buffers[2].data());
  for (std::size_t index = 0; index < buffers.size(); ++index) {
    outcome.tracks[index].assign(buffers[index].begin() + 1, buffers[index].begin() + 1 + buffers[index][0]);
  }
  return outcome;
}

int HandleEncoder::write_raw(const RawTracks& tracks, int timeout_ms) {
  std::array<CountedBuffer, 3> buffers{};
  for (std::size_t index = 0; index < buffers.size(); ++index) {
    if (tracks[index].size() > MSR_TRACK_BUFFER_SIZE - 1) return MSR_PARAM_ERROR;
    buffers[index][0] = static_cast<unsigned char>(tracks[index].size());
    std::copy(tracks[index].begin(), tracks[index].end(), buffers[index].begin() + 1);
  }
  if (const int linked = link_result(handle()); linked != MSR_SUCCESS) return linked;
  return msr_raw_write_card(handle(), timeout_ms, buffers[0].data(), buffers[1].data(), buffers[2].data());
}

int HandleEncoder::erase(int selection, int timeout_ms) {
  if (const int linked = link_result(handle()); linked != MSR_SUCCESS) return linked;
  return msr_erase_card(handle(), timeout_ms, selection);
}

void HandleEncoder::interrupt() noexcept {
  static_assert(std::atomic<int>::is_always_lock_free && std::atomic<msr_device*>::is_always_lock_free,
                "an interrupt from a signal handler needs lock-free atomics");
  interrupting_.fetch_add(1);
  msr_interrupt(device_.load());
  interrupting_.fetch_sub(1);
}

}  // namespace tavex::batch
