// SPDX-License-Identifier: MIT
// `tavex-msr write --verify`: write, then read the card back on a second swipe
// and compare the tracks that were written.
#pragma once

#include "card_encoder.h"
#include "global_options.h"
#include "report.h"
#include "track_checks.h"

namespace tavex::batch {

// Throws ToolError: usage when the tracks cannot be written as characters,
// device_status (4) naming the tracks that differ on a mismatch, and as the
// other subcommands do for link failures, time-outs and interrupts.
// The tracks are checked against rules before the port is opened.
void run_verified_write(tool::Report& report, const tool::GlobalOptions& options, const Tracks& tracks,
                        const CharacterRules& rules);

}  // namespace tavex::batch
