// SPDX-License-Identifier: MIT
// The flat exports of track data, as strings and as counted bytes, on the
// default device.
#include "api/device.h"
#include "protocol/operations.h"
#include "tavexmsr.h"

using tavex::api::default_device;
using tavex::api::on_device;
using tavex::link::Port;
namespace protocol = tavex::protocol;

extern "C" {

MSR_API int MSR_CALL MSR_Write(const char* track1, const char* track2, const char* track3) {
  return on_device(&default_device(), [&](Port& p) { return protocol::write_tracks(p, track1, track2, track3); });
}

MSR_API int MSR_CALL MSR_GetTrackData(char* track1, char* track2, char* track3) {
  return on_device(&default_device(), [&](Port& p) { return protocol::get_track_data(p, track1, track2, track3); });
}

MSR_API int MSR_CALL MSR_Raw_Write(unsigned char* track1, unsigned char* track2, unsigned char* track3) {
  return on_device(&default_device(), [&](Port& p) { return protocol::raw_write(p, track1, track2, track3); });
}

MSR_API int MSR_CALL MSR_Get_RawRead_Data(unsigned char* track1, unsigned char* track2, unsigned char* track3) {
  return on_device(&default_device(),
                   [&](Port& p) { return protocol::get_raw_read_data(p, track1, track2, track3); });
}

}  // extern "C"
