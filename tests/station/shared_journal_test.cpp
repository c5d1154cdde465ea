// SPDX-License-Identifier: MIT
// The job journal on PostgreSQL, on a throwaway cluster of the test's own:
// stations that claim at once never share a row, a claim whose lease ran out
// cannot be armed, and what must be refused is (a password in the URL,
// never echoed; a job loaded twice; another card list; no schema).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "job_book.h"
#include "job_journal.h"
#include "pg_cluster.h"
#include "sha256.h"
#include "tool_error.h"

namespace {

using namespace tavex;
using job::Phase;

class SharedJournal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!job::database_journal_supported() || test::PgCluster::unavailable()) return;
    cluster_ = new test::PgCluster();
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (!job::database_journal_supported()) GTEST_SKIP() << "this build has no PostgreSQL journal (no libpq)";
    if (const auto why = test::PgCluster::unavailable()) GTEST_SKIP() << *why;
    for (std::size_t number = 1; number <= 30; ++number) {
      rows_.push_back({number, number, {"ROW" + std::to_string(number), std::to_string(number), ""}, std::nullopt});
      bytes_ += "ROW" + std::to_string(number) + "," + std::to_string(number) + "\n";
    }
  }

  static std::string url() { return cluster_->uri(); }
  job::JobIdentity identity() const {
    job::JobIdentity identity;
    identity.card_list = "cards.csv";
    identity.file_sha256 = common::sha256_hex(bytes_);
    identity.rows = &rows_;
    return identity;
  }
  std::string create(const std::string& name) {
    job::create_database_job(url(), name, identity(), bytes_);
    return name;
  }
  static std::string refusal(const std::function<void()>& call) {
    try {
      call();
    } catch (const tool::ToolError& error) {
      return error.what();
    }
    return "(not refused)";
  }

  static test::PgCluster* cluster_;
  std::vector<batch::BatchRow> rows_;
  std::string bytes_;
};

test::PgCluster* SharedJournal::cluster_ = nullptr;

// Three stations of two encoders each take rows through their books as fast
// as they can: every row is taken once, and the journal ends with each done
// by the encoder that took it.
TEST_F(SharedJournal, StationsClaimingAtOnceNeverShareARow) {
  const std::string name = create("at-once");
  std::mutex lock;
  std::multiset<std::size_t> taken;
  std::vector<std::jthread> stations;
  for (const char* station : {"a", "b", "c"}) {
    stations.emplace_back([&, station] {
      auto journal = job::open_database_journal(url(), name, station, identity());
      job::JobBook book(rows_, journal.get(), {}, {"/dev/x0", "/dev/x1"});
      std::vector<std::jthread> encoders;
      for (const char* port : {"/dev/x0", "/dev/x1"}) {
        encoders.emplace_back([&, port] {
          while (const std::optional<job::Task> task = book.take(port)) {
            book.arm(task->index, port);
            batch::RowResult result;
            result.number = task->index + 1;
            result.state = batch::RowState::written;
            book.finish(task->index, port, result);
            std::lock_guard guard(lock);
            taken.insert(task->index + 1);
          }
        });
      }
    });
  }
  stations.clear();
  ASSERT_EQ(taken.size(), rows_.size());
  for (std::size_t number = 1; number <= rows_.size(); ++number) EXPECT_EQ(taken.count(number), 1u) << number;
  auto reader = job::open_database_journal(url(), name, "reader", identity());
  for (const job::JournalRow& row : reader->rows()) {
    EXPECT_EQ(row.phase, Phase::done) << row.number;
    EXPECT_EQ(row.result.state, batch::RowState::written) << row.number;
    EXPECT_NE(row.port.find(":/dev/x"), std::string::npos) << row.port;  // station:encoder
  }
}

// A row put back goes to the pool at once; a station whose claim was taken
// over (its lease ran out) cannot arm the row any more.
TEST_F(SharedJournal, OnlyTheHolderOfAClaimArmsItsRow) {
  const std::string name = create("claims");
  auto a = job::open_database_journal(url(), name, "a", identity());
  auto b = job::open_database_journal(url(), name, "b", identity());
  std::optional<job::JournalRow> first = a->claim("/dev/x0");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 1u);
  EXPECT_EQ(b->claim("/dev/x0")->number, 2u);  // 1 is a's
  first->phase = Phase::pending;
  a->record(*first);                           // put back
  EXPECT_EQ(b->claim("/dev/x1")->number, 1u);  // free again, taken by b
  first->phase = Phase::armed;
  const std::string words = refusal([&] { a->record(*first); });
  EXPECT_NE(words.find("no longer this station's"), std::string::npos) << words;
}

TEST_F(SharedJournal, RefusesWhatWouldLoseOrMixAJob) {
  const std::string name = create("refusals");
  const std::string with_password = "postgresql://postgres:hunter2@127.0.0.1:1/postgres";
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { job::init_database_journal(with_password); },
           [&] { job::init_database_journal("postgresql:host=127.0.0.1 password=hunter2"); },
       }) {
    const std::string words = refusal(call);
    EXPECT_NE(words.find("PGPASSWORD"), std::string::npos) << words;
    EXPECT_EQ(words.find("hunter2"), std::string::npos) << words;
  }
  EXPECT_NE(refusal([&] { create(name); }).find("already has a job refusals"), std::string::npos);
  bytes_ += "ROW31,31\n";
  EXPECT_NE(refusal([&] { job::open_database_journal(url(), name, "a", identity()); }).find("not the one of the job"),
            std::string::npos);
  EXPECT_NE(refusal([&] { job::open_database_journal(url(), "none", "a", identity()); }).find("has no job none"),
            std::string::npos);
  const job::DatabaseJob loaded = job::read_database_job(url(), name);
  EXPECT_EQ(loaded.card_bytes + "ROW31,31\n", bytes_);
}

}  // namespace
