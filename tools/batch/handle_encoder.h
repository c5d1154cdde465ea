// SPDX-License-Identifier: MIT
// A reader/encoder on a device handle of the library: the card operations of
// the batch engine and of the station, each one blocking call that another
// thread (or a signal handler) can interrupt, and each begun by a link test,
// so that a device that does not answer fails at once with MSR_LINK_ERROR.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "card_encoder.h"
#include "tavexmsr_device.h"

namespace tavex::batch {

using RawTrack = std::vector<unsigned char>;
using RawTracks = std::array<RawTrack, 3>;

struct RawOutcome {
  int result = 0;
  RawTracks tracks;
  bool unanswered = false;  // as CardOutcome's
};

// Opens a device at a rate: msr_open on a port's path, or the virtual
// device's own way in; msr_open's result codes.
using DeviceOpener = std::function<int(int baud, msr_device** device)>;

// The opener of a serial port's path.
DeviceOpener port_opener(const std::string& path);

class HandleEncoder final : public CardEncoder {
 public:
  HandleEncoder() = default;
  ~HandleEncoder() override;
  HandleEncoder(const HandleEncoder&) = delete;
  HandleEncoder& operator=(const HandleEncoder&) = delete;

  // Opens port; MSR_SUCCESS or the library's code. Closes a device open before.
  int open(const std::string& port, int baud);
  int open(const DeviceOpener& opener, int baud);
  void close() noexcept;
  bool is_open() const noexcept { return device_.load() != nullptr; }
  // The handle for the device's other commands; null when closed. Must not be
  // used across close().
  msr_device* handle() const noexcept { return device_.load(); }

  CardOutcome write_tracks(const Tracks& tracks, int timeout_ms) override;
  CardOutcome read_tracks(int timeout_ms) override;
  RawOutcome read_raw(int timeout_ms);
  // MSR_PARAM_ERROR (nothing sent) when a track exceeds 255 bytes or the
  // three together exceed MSR_MAX_RAW_WRITE_BYTES.
  int write_raw(const RawTracks& tracks, int timeout_ms);
  int erase(int selection, int timeout_ms);

  // Makes the card operation in progress, or else the next one, end with
  // MSR_INTERRUPTED (the device is cancelled). Async-signal-safe, and safe
  // from any thread while another closes or reopens the device: close()
  // waits for an interrupt that still holds the old handle.
  void interrupt() noexcept;

 private:
  std::atomic<msr_device*> device_{nullptr};
  std::atomic<int> interrupting_{0};  // interrupts between loading the handle and using it
};

}  // namespace tavex::batch
