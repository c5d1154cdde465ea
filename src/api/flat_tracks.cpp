// SPDX-License-Identifier: MIT
// The flat exports of track data, as strings and as counted bytes, on the
// default device: each is the handle export of the same name on that device.
#include "api/device.h"
#include "tavexmsr.h"
#include "tavexmsr_device.h"

using tavex::api::default_device;

extern "C" {

MSR_API int MSR_CALL MSR_Write(const char* track1, const char* track2, const char* track3) {
  return msr_write(&default_device(), track1, track2, track3);
}

MSR_API int MSR_CALL MSR_GetTrackData(char* track1, char* track2, char* track3) {
  return msr_get_track_data(&default_device(), track1, track2, track3);
}

MSR_API int MSR_CALL MSR_Raw_Write(unsigned char* track1, unsigned char* track2, unsigned char* track3) {
  return msr_raw_write(&default_device(), track1, track2, track3);
}

MSR_API int MSR_CALL MSR_Get_RawRead_Data(unsigned char* track1, unsigned char* track2, unsigned char* track3) {
  return msr_get_raw_read_data(&default_device(), track1, track2, track3);
}

}  // extern "C"
