// SPDX-License-Identifier: MIT
// The job's journal and book without a device: the digests, what a resumed
// job makes of each recorded step under each --uncertain choice, and the
// journals that must be refused (another card list, a changed one, a file
// that is not a journal, one in use by another run).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "job_book.h"
#include "job_journal.h"
#include "sha256.h"
#include "tool_error.h"

namespace {

using namespace tavex;
using batch::RowState;
using job::Phase;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string bytes;
    const char* digest;
  };
  for (const Case& c : {
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length spills a block
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
           Case{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
       }) {
    EXPECT_EQ(common::sha256_hex(c.bytes), c.digest) << c.bytes.size() << " bytes";
  }
}

class JobJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!job::journal_supported()) GTEST_SKIP() << "this build has no journal";
    dir_ = std::filesystem::temp_directory_path() /
           ("tavex-job-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path() const { return (dir_ / "job.journal").string(); }
  static job::JobIdentity identity(const std::vector<batch::BatchRow>& rows, const std::string& bytes) {
    job::JobIdentity identity;
    identity.card_list = "cards.csv";
    identity.file_sha256 = common::sha256_hex(bytes);
    identity.rows = &rows;
    return identity;
  }
  static std::string refusal(const std::function<void()>& call) {
    try {
      call();
    } catch (const tool::ToolError& error) {
      return error.what();
    }
    return "(not refused)";
  }

  std::filesystem::path dir_;
  std::vector<batch::BatchRow> rows_ = {{1, 1, {"ONE", "1", ""}, std::nullopt},
                                        {2, 2, {"TWO", "2", ""}, std::nullopt},
                                        {3, 3, {"THREE", "3", ""}, std::nullopt}};
  std::string bytes_ = "ONE,1\nTWO,2\nTHREE,3\n";
};

TEST_F(JobJournal, KeepsNoTrackInTheClear) {
  {
    auto journal = job::open_journal(path(), identity(rows_, bytes_));
    job::JobBook book(rows_, journal.get(), {}, {"/dev/ttyUSB0"});
    book.arm(0, "/dev/ttyUSB0");
    batch::RowResult refused;
    refused.number = 1;
    refused.state = RowState::refused;
    refused.detail = "track 1: 'O' at position 1 is not one of the characters";  // words that quote the row
    book.finish(0, "/dev/ttyUSB0", refused);
  }
  const std::string file = file_text(path());
  for (const char* track : {"ONE", "TWO", "THREE", "'O'"}) EXPECT_EQ(file.find(track), std::string::npos) << track;
}

// What a run that follows makes of each step the last one recorded.
TEST_F(JobJournal, AResumedJobTakesUpEachRowWhereItWasLeft) {
  struct Case {
    Phase left;
    job::UncertainChoice choice;
    RowState state;  // the row's outcome as the next run starts
    bool to_write;   // taken to be written (not to be checked)
    bool to_check;   // taken to be checked by a swipe first
  };
  for (const Case& c : {
           Case{Phase::pending, job::UncertainChoice::read, RowState::not_run, true, false},
           Case{Phase::armed, job::UncertainChoice::read, RowState::uncertain, false, true},
           Case{Phase::armed, job::UncertainChoice::rewrite, RowState::not_run, true, false},
           Case{Phase::armed, job::UncertainChoice::skip, RowState::skipped, false, false},
           Case{Phase::written, job::UncertainChoice::read, RowState::written, false, false},
           Case{Phase::done, job::UncertainChoice::read, RowState::verified, false, false},
       }) {
    SCOPED_TRACE(std::string(job::phase_word(c.left)) + " " + std::to_string(static_cast<int>(c.choice)));
    std::filesystem::remove(path());
    {
      auto journal = job::open_journal(path(), identity(rows_, bytes_));
      job::JournalRow row;
      row.number = 2;
      row.phase = c.left;
      row.port = "/dev/ttyUSB1";
      row.result.state = c.left == Phase::done ? RowState::verified : RowState::not_run;
      journal->record(row);
      for (std::size_t number : {1u, 3u}) {
        job::JournalRow done;
        done.number = number;
        done.phase = Phase::done;
        done.result.state = RowState::verified;
        journal->record(done);
      }
    }
    auto journal = job::open_journal(path(), identity(rows_, bytes_));
    job::BookOptions options;
    options.uncertain = c.choice;
    job::JobBook book(rows_, journal.get(), options, {"/dev/ttyUSB1"});
    EXPECT_EQ(book.results()[1].state, c.state);
    const std::optional<job::Task> task = book.take("/dev/ttyUSB1");
    ASSERT_EQ(task.has_value(), c.to_write || c.to_check);
    if (task) {
      EXPECT_EQ(task->index, 1u);
      EXPECT_EQ(task->check_card, c.to_check);
    }
  }
}

TEST_F(JobJournal, RefusesAnotherOrAChangedCardList) {
  (void)job::open_journal(path(), identity(rows_, bytes_));
  std::vector<batch::BatchRow> changed = rows_;
  changed[1].tracks[1] = "22";
  EXPECT_NE(refusal([&] {
              (void)job::open_journal(path(), identity(changed, "ONE,1\nTWO,22\nTHREE,3\n"));
            }).find("cards.csv has changed since (row 2 is the first that differs)"),
            std::string::npos);
  std::vector<batch::BatchRow> longer = rows_;
  longer.push_back({4, 4, {"FOUR", "4", ""}, std::nullopt});
  EXPECT_NE(refusal([&] {
              (void)job::open_journal(path(), identity(longer, bytes_ + "FOUR,4\n"));
            }).find("it held 3 rows and now holds 4"),
            std::string::npos);
  // The same rows in another file (a comment line, say) are another file.
  EXPECT_NE(refusal([&] {
              (void)job::open_journal(path(), identity(rows_, "track1,track2\n" + bytes_));
            }).find("its rows are the same but the file is not"),
            std::string::npos);
}

TEST_F(JobJournal, RefusesWhatIsNotAJournalAndOneInUse) {
  const std::string csv = (dir_ / "cards.csv").string();
  std::ofstream(csv) << bytes_;
  EXPECT_NE(refusal([&] { (void)job::open_journal(csv, identity(rows_, bytes_)); }).find("is not a journal"),
            std::string::npos);
  EXPECT_NE(refusal([&] { (void)job::read_journal(csv); }).find("is not a journal"), std::string::npos);
  EXPECT_EQ(file_text(csv), bytes_);

  auto running = job::open_journal(path(), identity(rows_, bytes_));
  EXPECT_NE(refusal([&] { (void)job::open_journal(path(), identity(rows_, bytes_)); }).find("is in use by another run"),
            std::string::npos);
}

}  // namespace
