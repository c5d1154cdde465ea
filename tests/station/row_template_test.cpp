// SPDX-License-Identifier: MIT
// Numbered runs: the rows a pattern makes, and the runs refused before the
// first card.
#include "row_template.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using tavex::batch::CharacterRules;
using tavex::batch::expand_row_template;
using tavex::batch::RowTemplate;

RowTemplate run_of(std::string track1, std::string track2, std::string track3, std::uint64_t start,
                   std::uint64_t count) {
  RowTemplate job;
  job.patterns = {std::move(track1), std::move(track2), std::move(track3)};
  job.start = start;
  job.count = count;
  job.date = {2027, 1, 31};
  return job;
}

TEST(RowTemplate, FieldsExpandPerCard) {
  struct Case {
    const char* pattern;
    std::uint64_t number;
    const char* track2;
  };
  const Case cases[] = {
      {"{seq:15}{luhn}=2912", 1, "0000000000000018=2912"},
      {"{seq:15}{luhn}=2912", 7992739871, "0000079927398713=2912"},  // the textbook Luhn number
      {"{seq}", 42, "42"},
      {"12{seq:3}{luhn}", 5, "120055"},
      {"{date:YYMM}", 1, "2701"},
      {"{date:YYYY-MM-DD+1m}", 1, "2027-02-28"},  // the last day of a shorter month
      {"{date:YYMM+3y}", 1, "3001"},
      {"{date:MMYY+18m}", 1, "0728"},
      {"{{{seq}}}", 3, "{3}"},
  };
  for (const Case& c : cases) {
    const auto rows = expand_row_template(run_of("", c.pattern, "", c.number, 1), tavex::batch::framing_only());
    ASSERT_EQ(rows.size(), 1u) << c.pattern;
    EXPECT_EQ(rows[0].tracks[1], c.track2) << c.pattern;
  }
}

TEST(RowTemplate, ARunNumbersItsRowsAndTracksShareTheNumber) {
  RowTemplate job = run_of("B{seq:4}^CARD {seq}", "{seq:4}", "", 998, 0);
  job.count.reset();
  job.end = 1001;
  const auto rows = expand_row_template(job, CharacterRules{});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].number, 1u);
  EXPECT_EQ(rows[3].number, 4u);
  EXPECT_EQ(rows[0].tracks, (tavex::batch::Tracks{"B0998^CARD 998", "0998", ""}));
  EXPECT_EQ(rows[3].tracks, (tavex::batch::Tracks{"B1001^CARD 1001", "1001", ""}));
}

TEST(RowTemplate, RefusedBeforeTheFirstCardInWords) {
  struct Case {
    RowTemplate job;
    const char* words;
  };
  RowTemplate neither = run_of("", "{seq}", "", 1, 1);
  neither.count.reset();
  RowTemplate both = run_of("", "{seq}", "", 1, 1);
  both.end = 3;
  RowTemplate backwards = run_of("", "{seq}", "", 10, 1);
  backwards.count.reset();
  backwards.end = 9;
  const Case cases[] = {
      {run_of("", "{seq:3}", "", 998, 5), "row 3 (number 1000): track 2: the number needs more digits"},
      {run_of("", "{seq}A", "", 1, 2), "row 1 (number 1) cannot be written: track 2"},
      {run_of("", "{sek}", "", 1, 1), "track 2 pattern, position 1: {sek} is not a field"},
      {run_of("", "1}", "", 1, 1), "position 2: a '}' closes no field"},
      {run_of("", "{seq", "", 1, 1), "position 1: a '{' is never closed"},
      {run_of("", "{seq:0}", "", 1, 1), "is not a number of digits from 1 to 19"},
      {run_of("", "{date:YYQQ}", "", 1, 1), "the date's format holds 'Q'"},
      {run_of("", "{date:YY+3w}", "", 1, 1), "is not a number of years or months"},
      {run_of("", "", "", 1, 1), "needs a pattern for at least one track"},
      {run_of("", "{seq}", "", 1, 0), "1 to 1000000 cards, not 0"},
      {run_of("", "{seq}", "", 1, 1'000'001), "not 1000001"},
      {neither, "not neither"},
      {both, "not both"},
      {backwards, "the last number 9 is before the first, 10"},
  };
  for (const Case& c : cases) {
    try {
      expand_row_template(c.job, CharacterRules{});
      ADD_FAILURE() << "accepted; expected: " << c.words;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
    }
  }
}

TEST(RowTemplate, TheFirstRowTooLongForItsTrackIsNamed) {
  const std::string long_text(251, 'A');
  const auto job = run_of(long_text + "{seq}", "", "", 9990, 20);
  try {
    expand_row_template(job, CharacterRules{});
    FAIL() << "accepted a track past 255 characters";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("row 11 (number 10000)"), std::string::npos) << error.what();
  }
}

TEST(RowTemplate, CalendarDates) {
  EXPECT_TRUE(tavex::batch::parse_civil_date("2028-02-29"));
  EXPECT_FALSE(tavex::batch::parse_civil_date("2027-02-29"));
  EXPECT_FALSE(tavex::batch::parse_civil_date("2027-13-01"));
  EXPECT_FALSE(tavex::batch::parse_civil_date("27-01-01"));
}

}  // namespace
