// SPDX-License-Identifier: MIT
// `tavex-msr write --verify`: write, then read the card back on a second swipe
// and compare the tracks that were written.
#pragma once

#include "card_encoder.h"
#include "global_options.h"
#include "report.h"

namespace tavex::batch {

// Throws ToolError: usage when the tracks cannot be written as characters,
// device_status (4) naming the tracks that differ on a mismatch, and as the
// other subcommands do for link failures, time-outs and interrupts.
void run_verified_write(tool::Report& report, const tool::GlobalOptions& options, const Tracks& tracks);

}  // namespace tavex::batch
