// SPDX-License-Identifier: MIT
#include "batch_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "regular_file.h"
#include "tool_error.h"

namespace tavex::batch {

using tool::ExitCode;
using tool::ToolError;

std::vector<BatchRow> read_card_list(const std::string& path, std::string* bytes) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw ToolError(ExitCode::usage, path +
                                         " is a folder, not a file: give the CSV file of the cards "
                                         "(track1,track2,track3 a row), such as " +
                                         (std::filesystem::path(path) / "cards.csv").string());
  }
  // A pipe is read as a file is (batch /dev/stdin, batch <(...)), so the
  // card list is opened as it comes.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(ExitCode::usage, "cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<BatchRow> rows;
  try {
    rows = parse_batch_csv(text.str());
  } catch (const std::invalid_argument& error) {
    throw ToolError(ExitCode::usage, path + ": " + error.what());
  }
  if (rows.empty()) throw ToolError(ExitCode::usage, path + " holds no rows");
  if (bytes != nullptr) *bytes = text.str();
  return rows;
}

namespace {

// Whether two paths name one regular file; a card list that is not a
// regular file (a pipe) cannot be the results file, which is one.
bool same_regular_file(const common::FileIdentity& results, const std::string& card_list) {
  try {
    return common::existing_regular_file(card_list) == results;
  } catch (const common::FileError&) {
    return false;
  }
}

}  // namespace

ResultsFile::ResultsFile(std::string path, const std::string& card_list) : path_(std::move(path)) {
  if (path_.empty()) return;
  std::optional<common::FileIdentity> existing;
  try {
    existing = common::existing_regular_file(path_);
  } catch (const common::FileError& error) {
    const bool not_regular = error.kind() == common::FileError::Kind::not_regular;
    throw ToolError(ExitCode::usage, "--results " + path_ + " " + error.what() +
                                         (not_regular ? ": give the path of a file for the results, which is "
                                                        "replaced after each row"
                                                      : ""));
  }
  if (existing && same_regular_file(*existing, card_list)) {
    const std::string which = path_ == card_list ? "the card list" : "the card list " + card_list;
    throw ToolError(ExitCode::usage,
                    "--results " + path_ + " is " + which + " itself: the results would replace it; give another file");
  }
}

void ResultsFile::save(const std::string& csv) const {
  if (path_.empty()) return;
  try {
    common::replace_regular_file(path_, csv);
  } catch (const common::FileError& error) {
    throw ToolError(ExitCode::failure, "the results file " + path_ + " " + error.what());
  }
}

}  // namespace tavex::batch
