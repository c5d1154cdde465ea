// SPDX-License-Identifier: MIT
// A port record of the transport for tests that drive the transport itself,
// made at construction and ended (closed first) at destruction.
#pragma once

#include "link/transport.h"

namespace tavex::test {

struct PortHolder {
  PortHolder() noexcept : port(link::make_port(space)) {}
  ~PortHolder() { link::end_port(port); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  link::PortSpace space;
  link::Port& port;
};

}  // namespace tavex::test
