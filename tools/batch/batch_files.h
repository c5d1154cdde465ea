// SPDX-License-Identifier: MIT
// The files of `tavex-msr batch`: the card list, read whole, and the results
// file, replaced whole after every row. Both are checked before the first
// card: the card list must not be a folder, and the results must go to a
// regular file (or a new one) that is not the card list itself.
#pragma once

#include <string>
#include <vector>

#include "batch_csv.h"

namespace tavex::batch {

// The rows of the card list at path. Throws ToolError (usage) naming the file
// when it is a folder, cannot be read, does not parse or holds no rows.
// bytes, when given, receives the file as it was read (a pipe is read once).
std::vector<BatchRow> read_card_list(const std::string& path, std::string* bytes = nullptr);

class ResultsFile {
 public:
  // No path: no results file. Throws ToolError (usage) when path is there
  // and is not a regular file (a device, a FIFO, a folder), or is the card
  // list at card_list (the same file by any name).
  ResultsFile(std::string path, const std::string& card_list);

  // Replaces the file with csv in one step (a no-op without a path). Throws
  // ToolError (failure) with the cause when it cannot.
  void save(const std::string& csv) const;

 private:
  std::string path_;
};

}  // namespace tavex::batch
