// SPDX-License-Identifier: MIT
// A row of the PostgreSQL journal as the book and job status see it.
#pragma once

#include "journal_postgres_connection.h"

namespace tavex::job::postgres {

// The columns row_of reads, in its order.
inline constexpr const char* row_columns = "number, phase, station, encoder, state, result, differing, detail";

// The columns of row_columns in row i of result; a row of another station
// names it before its encoder, "station:encoder" (with a station that is no
// station's name, every claimed row does).
JournalRow row_of(const Result& result, int i, const std::string& station);

}  // namespace tavex::job::postgres
