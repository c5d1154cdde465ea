// SPDX-License-Identifier: MIT
// The words and JSON of the station's batch that its state and its events
// share: the steps a swipe is for, the prompts, a row's result.
#pragma once

#include <string>
#include <vector>

#include "batch_engine.h"
#include "job_runner.h"
#include "station_service.h"

namespace tavex::station {

// "write", "verify", "check".
const char* step_word(job::SwipeFor step);
// "swipe a card to write it", ...
std::string swipe_prompt(job::SwipeFor step);
// "waiting for a swipe to write"
std::string waiting_words(job::SwipeFor step);
// Where the row numbered so in the card list is in rows (numbered in order).
std::size_t index_of(const std::vector<batch::BatchRow>& rows, std::size_t number);
// A row's result as the API and the events give it: the results file's
// fields, never the tracks.
Json row_json(const batch::RowResult& result, std::size_t line);

}  // namespace tavex::station
