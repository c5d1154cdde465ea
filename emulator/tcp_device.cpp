// SPDX-License-Identifier: MIT
#include "tcp_device.h"

#include <iostream>

#include "tcp_link.h"

namespace tavex::emulator {

namespace {

std::unique_ptr<TcpLink> listening_link(const std::string& listen, const Options& options) {
  std::ostream* notes = nullptr;
  if (options.trace) {
    notes = options.trace_stream != nullptr ? options.trace_stream : &std::cerr;
  }
  return std::make_unique<TcpLink>(parse_listen_address(listen), notes);
}

}  // namespace

TcpDevice::TcpDevice(const std::string& listen, const Options& options)
    : ServedDevice(options, listening_link(listen, options)) {}

const std::string& TcpDevice::url() const noexcept { return static_cast<const TcpLink&>(link()).url(); }

}  // namespace tavex::emulator
