// SPDX-License-Identifier: MIT
// The batch file's rows and the results file's fields.
#include "batch_csv.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using tavex::batch::parse_batch_csv;

TEST(BatchCsv, RowsQuotingHeaderAndLines) {
  const auto rows = parse_batch_csv(
      "Track1,TRACK2,track3\r\n"
      "ONE,1,\r\n"
      "\n"
      "\"TWO, WITH COMMA\",\"say \"\"hi\"\"\",3\n"
      "\"MULTI\nLINE\",,\n"
      "FOUR\n"
      "A,B,C,D");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].number, 1u);
  EXPECT_EQ(rows[0].line, 2u);
  EXPECT_EQ(rows[0].tracks, (tavex::batch::Tracks{"ONE", "1", ""}));
  EXPECT_EQ(rows[1].line, 4u);
  EXPECT_EQ(rows[1].tracks, (tavex::batch::Tracks{"TWO, WITH COMMA", "say \"hi\"", "3"}));
  EXPECT_EQ(rows[2].tracks[0], "MULTI\nLINE");
  EXPECT_EQ(rows[3].line, 7u);
  EXPECT_EQ(rows[3].tracks, (tavex::batch::Tracks{"FOUR", "", ""}));
  EXPECT_FALSE(rows[3].problem);
  ASSERT_TRUE(rows[4].problem);
  EXPECT_EQ(*rows[4].problem, "the row has 4 fields; a card has 3 tracks");
}

TEST(BatchCsv, AHeaderOnlyCountsFirst) {
  const auto rows = parse_batch_csv("A,B,C\ntrack1,track2,track3\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].tracks[0], "track1");
}

TEST(BatchCsv, TextThatDoesNotParseNamesItsLine) {
  for (const auto& [text, words] : {std::pair{"A,B\n\"OPEN,1\n", "line 2: a quoted field is not closed"},
                                    std::pair{"\"A\"B,1\n", "line 1: characters after a closing quote"}}) {
    try {
      parse_batch_csv(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), words);
    }
  }
}

TEST(BatchCsv, ASpreadsheetsByteOrderMarkAndLineEndsAreNotPartOfTheRows) {
  const auto rows = parse_batch_csv("\xEF\xBB\xBFtrack1,track2,track3\r\nONE,1,\r\n\r\nTWO,2,2\r");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, 1u);
  EXPECT_EQ(rows[0].line, 2u);
  EXPECT_EQ(rows[1].line, 4u);
  EXPECT_EQ(rows[1].tracks, (tavex::batch::Tracks{"TWO", "2", "2"}));
  // Without a header, the mark is not part of the first field either.
  EXPECT_EQ(parse_batch_csv("\xEF\xBB\xBFONE,1\n")[0].tracks[0], "ONE");
}

TEST(BatchCsv, EveryFieldMustBeUtf8) {
  // Every length of sequence at its bounds; each bad one in the second field.
  for (const char* good :
       {"caf\xC3\xA9", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_NO_THROW(parse_batch_csv(std::string("A,") + good + ",\n")) << good;
  }
  for (const char* bad : {"\x80", "\xC1\xBF", "\xC3", "\xC3(", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
                          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF"}) {
    try {
      parse_batch_csv(std::string("ONE,1\nB,x") + bad + ",\n");
      ADD_FAILURE() << "taken: " << bad;
    } catch (const std::invalid_argument& error) {
      const std::string words = error.what();
      EXPECT_EQ(words.rfind("row 2 (line 2), column 2: byte 2 of the field (0x", 0), 0u) << words;
      EXPECT_NE(words.find(") is not UTF-8; save the file as CSV UTF-8"), std::string::npos) << words;
    }
  }
}

TEST(BatchCsv, FieldsAreQuotedWhenTheyMustBe) {
  using tavex::batch::csv_field;
  EXPECT_EQ(csv_field("plain"), "plain");
  EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
}

}  // namespace
