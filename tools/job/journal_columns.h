// SPDX-License-Identifier: MIT
// A row's columns in words, as every journal keeps them (SQLite's file and
// the PostgreSQL server's), and read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job_journal.h"

namespace tavex::job {

// phase_word read back; a word of no phase reads as pending.
Phase phase_of_word(const std::string& word);
// batch::row_state_word read back; nothing for a word of no state.
std::optional<batch::RowState> state_of_word(const std::string& word);

// A row's differing tracks as the journal keeps them: "1 3".
std::string differing_text(const std::vector<int>& tracks);
// differing_text read back; anything but a track's digit is passed over.
std::vector<int> differing_of_text(const std::string& text);

}  // namespace tavex::job
