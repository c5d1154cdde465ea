// SPDX-License-Identifier: MIT
// The device operations that do more than one row of the command table: the
// commands whose reply values go to the caller, the three polls, and the track
// writes. Each runs on one port; its results, outputs and checks are those of
// the flat export of the same name in tavexmsr.h. The commands that are one
// row and one result run through run_command() in exchange.h.
#pragma once

#include "protocol/exchange.h"

namespace tavex::protocol {

int check_leading_zero(link::Port& port, int* a, int* b) noexcept;
int get_co_status(link::Port& port, unsigned char* status) noexcept;
int get_device_model(link::Port& port, char* model) noexcept;
int get_firmware_version(link::Port& port, char* version) noexcept;

int get_write_erase_status(link::Port& port) noexcept;

int write_tracks(link::Port& port, const char* track1, const char* track2, const char* track3) noexcept;
int get_track_data(link::Port& port, char* track1, char* track2, char* track3) noexcept;

int raw_write(link::Port& port, unsigned char* track1, unsigned char* track2, unsigned char* track3) noexcept;
int get_raw_read_data(link::Port& port, unsigned char* track1, unsigned char* track2, unsigned char* track3) noexcept;

}  // namespace tavex::protocol
