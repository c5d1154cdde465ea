// SPDX-License-Identifier: MIT
// The encoders of one batch job: every --port given (the virtual device, or
// with --port auto every port that answers the link test as this device
// does), each opened on its own handle, and Ctrl-C / SIGTERM turned into an
// interrupt of every card operation in progress.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "global_options.h"
#include "handle_encoder.h"
#include "job_runner.h"

namespace tavex::tool {
class StopRequests;
class VirtualPort;
}  // namespace tavex::tool

namespace tavex::job {

// The most encoders one job drives.
inline constexpr std::size_t max_encoders = 64;

class EncoderPool final : public JobEncoders {
 public:
  // Opens every port of options.ports. Throws ToolError as the tool's other
  // subcommands do: usage without a port or for one named twice, link with
  // the cause when one cannot be opened or --port auto finds none.
  explicit EncoderPool(const tool::GlobalOptions& options);
  ~EncoderPool() override;
  EncoderPool(const EncoderPool&) = delete;
  EncoderPool& operator=(const EncoderPool&) = delete;

  std::size_t size() const noexcept override { return encoders_.size(); }
  // The port's name as the prompts, the progress lines and the journal give it.
  const std::string& name(std::size_t index) const override { return encoders_.at(index)->name; }
  std::vector<std::string> names() const;
  batch::HandleEncoder& encoder(std::size_t index) override { return encoders_.at(index)->encoder; }
  // Closes the port and opens it again; true when the device answers the link test.
  bool reopen(std::size_t index) override;
  // Ends every card operation in progress with MSR_INTERRUPTED.
  void interrupt_all() noexcept override;

  // True once SIGINT or SIGTERM came.
  const std::atomic<bool>& stop_requested() const noexcept override;

 private:
  struct Encoder {
    std::string name;
    batch::DeviceOpener opener;
    batch::HandleEncoder encoder;
  };
  void add_virtual(const tool::GlobalOptions& options, std::size_t count);
  void add_port(const std::string& path, int baud);

  std::vector<std::unique_ptr<tool::VirtualPort>> virtual_;
  std::vector<std::unique_ptr<Encoder>> encoders_;
  int baud_ = 9600;
  std::unique_ptr<tool::StopRequests> stop_requests_;
};

// The ports of --port auto: those of `ports --probe` that answered, in its order.
std::vector<std::string> answering_ports(int baud);

// Every --port given (options.ports, or options.port alone), in the order
// given, auto replaced by the ports it finds and virtual kept as it is; the
// caller has refused none given. Throws ToolError: usage for a port named
// twice, more than max_encoders (what drives them: "one job", "one
// station"), or --virtual-card without exactly one virtual device; link when
// auto finds nothing.
std::vector<std::string> encoder_ports(const tool::GlobalOptions& options, const std::string& driver);

}  // namespace tavex::job
