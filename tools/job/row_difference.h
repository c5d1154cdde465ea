// SPDX-License-Identifier: MIT
// How a card list differs from the one a journal was made of, in words, from
// the digests the journal keeps (it keeps no track data to compare with):
// the first row whose digest differs, or a row count that changed, or a file
// whose rows are the same but whose bytes are not.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "batch_csv.h"

namespace tavex::job {

// A row's number and its salted digest, as the journal keeps them.
using RowDigest = std::pair<std::size_t, std::string>;

// "row 12 is the first that differs", "it held 30 rows and now holds 31", or
// "its rows are the same but the file is not". digests in row order.
std::string first_difference(const std::string& salt, const std::vector<RowDigest>& digests, std::size_t row_count,
                             const std::vector<batch::BatchRow>& rows);

}  // namespace tavex::job
