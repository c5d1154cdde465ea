// SPDX-License-Identifier: MIT
// The handle exports of track data, as strings and as counted bytes.
#include "api/device.h"
#include "protocol/operations.h"
#include "tavexmsr_device.h"

using tavex::api::on_device;
using tavex::link::Port;
namespace protocol = tavex::protocol;

extern "C" {

MSR_API int MSR_CALL msr_write(msr_device* device, const char* track1, const char* track2, const char* track3) {
  return on_device(device, [&](Port& p) { return protocol::write_tracks(p, track1, track2, track3); });
}

MSR_API int MSR_CALL msr_get_track_data(msr_device* device, char* track1, char* track2, char* track3) {
  return on_device(device, [&](Port& p) { return protocol::get_track_data(p, track1, track2, track3); });
}

MSR_API int MSR_CALL msr_raw_write(msr_device* device, unsigned char* track1, unsigned char* track2,
                                   unsigned char* track3) {
  return on_device(device, [&](Port& p) { return protocol::raw_write(p, track1, track2, track3); });
}

MSR_API int MSR_CALL msr_get_raw_read_data(msr_device* device, unsigned char* track1, unsigned char* track2,
                                           unsigned char* track3) {
  return on_device(device, [&](Port& p) { return protocol::get_raw_read_data(p, track1, track2, track3); });
}

}  // extern "C"
