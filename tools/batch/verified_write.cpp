// SPDX-License-Identifier: MIT
#include "verified_write.h"

#include "batch_engine.h"
#include "batch_report.h"
#include "device_limits.h"
#include "encoder_session.h"
#include "tool_error.h"
#include "track_checks.h"
#include "track_format.h"

namespace tavex::batch {

void run_verified_write(tool::Report& report, const tool::GlobalOptions& options, const Tracks& tracks,
                        const CharacterRules& rules) {
  using tool::ExitCode;
  // Checked before the port is opened, so that a typing error costs no swipe.
  if (const std::optional<std::string> problem = write_problem(tracks, rules)) {
    throw tool::ToolError(ExitCode::usage, *problem);
  }
  EncoderSession session(options);
  BatchRow row;
  row.number = 1;
  row.tracks = tracks;
  RowObserver observer;
  observer.on_swipe = [](std::size_t number, SwipeStep step) { prompt_swipe(number, step, false); };
  const int timeout_ms = card_timeout_ms(options.timeout_s);
  const RowResult result = encode_row(session.encoder(), row, true, timeout_ms, observer, rules);
  if (report.json()) {
    report.doc()["mode"] = "characters";
    report.doc()["verify"] = row_json(result);
  } else {
    for (std::size_t index = 0; index < tracks.size(); ++index) {
      const std::string label = "Track " + std::to_string(index + 1) + ": ";
      const tool::Bytes bytes(tracks[index].begin(), tracks[index].end());
      report.line(tracks[index].empty() ? label + "not written: left as it was" : label + tool::escape_bytes(bytes));
    }
    report.line(std::string("Verify: ") + row_state_word(result.state) +
                (result.detail.empty() ? "" : " (" + result.detail + ")"));
  }
  const ExitCode code = row_exit_code(result);
  if (code != ExitCode::success) throw tool::ToolError(code, result.detail);
}

}  // namespace tavex::batch
