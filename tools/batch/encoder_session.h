// SPDX-License-Identifier: MIT
// The device for `write --verify` and `batch`: the port of --port (or the
// virtual reader/encoder) opened on a handle, and Ctrl-C / SIGTERM turned into
// an interrupt of the card operation in progress, so that the device is
// cancelled before the run stops.
#pragma once

#include <atomic>
#include <memory>

#include "global_options.h"
#include "handle_encoder.h"

namespace tavex::tool {
class StopRequests;
class VirtualPort;
}  // namespace tavex::tool

namespace tavex::batch {

class EncoderSession {
 public:
  // Throws ToolError as the tool's other subcommands do: usage without a
  // port, link with the cause when it cannot be opened.
  explicit EncoderSession(const tool::GlobalOptions& options);
  ~EncoderSession();
  EncoderSession(const EncoderSession&) = delete;
  EncoderSession& operator=(const EncoderSession&) = delete;

  HandleEncoder& encoder() noexcept { return encoder_; }
  // True once SIGINT or SIGTERM came.
  const std::atomic<bool>& stop_requested() const noexcept;

 private:
  std::unique_ptr<tool::VirtualPort> virtual_;
  HandleEncoder encoder_;
  std::unique_ptr<tool::StopRequests> stop_requests_;
};

}  // namespace tavex::batch
