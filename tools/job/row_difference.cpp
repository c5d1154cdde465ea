// SPDX-License-Identifier: MIT
#include "row_difference.h"

#include "job_journal.h"

namespace tavex::job {

std::string first_difference(const std::string& salt, const std::vector<RowDigest>& digests, std::size_t row_count,
                             const std::vector<batch::BatchRow>& rows) {
  for (const auto& [number, digest] : digests) {
    if (number < 1 || number > rows.size() || digest != row_digest(salt, rows[number - 1])) {
      return "row " + std::to_string(number) + " is the first that differs";
    }
  }
  if (row_count != rows.size()) {
    return "it held " + std::to_string(row_count) + " rows and now holds " + std::to_string(rows.size());
  }
  return "its rows are the same but the file is not";
}

}  // namespace tavex::job
