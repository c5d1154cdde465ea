// SPDX-License-Identifier: MIT
// The virtual reader/encoder inside the calling process, on any platform: one
// device served by a thread of its own on an InProcessLink, driven through the
// library's handle API instead of a serial port:
//
//     tavex::emulator::InProcessDevice device(options);
//     const msr_stream stream = device.stream();
//     msr_device* host = nullptr;
//     msr_open_stream(&stream, 9600, &host);
//     ... msr_read_card(host, 30000, t1, t2, t3) ...
//     msr_close(host);        // before the device goes
//
// It offers what VirtualDevice offers (swipe, insert_card, wait_until_armed,
// state, set_fault, serving, stop), with the same options, pacing and faults.
#pragma once

#include "in_process_link.h"
#include "served_device.h"
#include "tavexmsr_device.h"

namespace tavex::emulator {

class InProcessDevice : public ServedDevice {
 public:
  // Starts serving. Throws std::runtime_error with a message naming the cause
  // (a malformed card file, bad options) when it cannot.
  explicit InProcessDevice(Options options = {});

  // The host's end of the line, for msr_open_stream. Its context is this
  // device's link: every msr_device opened on it must be closed before the
  // device is destroyed. One host at a time, as on a serial port; a host may
  // close and open again. After stop() (or a dropped line) its calls give -1.
  msr_stream stream() const noexcept;
};

}  // namespace tavex::emulator
