// SPDX-License-Identifier: MIT
// The job journal on PostgreSQL, on a throwaway cluster of the test's own:
// stations that claim at once never share a row, a claim whose lease ran out
// cannot be armed, a lease holds while renewed, a station waits for the rows
// others hold and takes a lost station's uncertain row, a lost database holds
// every step until it is back (a claim taken meanwhile dropped), and what
// must be refused is (a password in the URL, never echoed; a job loaded
// twice; another card list; no schema).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "job_book.h"
#include "job_journal.h"
#include "pg_cluster.h"
#include "sha256.h"
#include "time_scale.h"
#include "tool_error.h"

namespace {

using namespace tavex;
using job::Phase;
using namespace std::chrono_literals;

// A journal whose server can be made unreachable: every call that would
// reach it throws JournalUnreachable (as when the server stops) until it is
// put back.
class FlakyJournal final : public job::Journal {
 public:
  explicit FlakyJournal(std::unique_ptr<job::Journal> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> down{false};

  std::vector<job::JournalRow> rows() const override { return reach().rows(); }
  void record(const job::JournalRow& row) override { reach().record(row); }
  const std::string& path() const noexcept override { return inner_->path(); }
  bool shared() const noexcept override { return true; }
  std::optional<job::JournalRow> claim(const std::string& port) override { return reach().claim(port); }
  std::optional<job::JournalRow> claim_uncertain(const std::string& port) override {
    return reach().claim_uncertain(port);
  }
  Outlook outlook() const override { return reach().outlook(); }
  void renew() override { reach().renew(); }
  bool reconnect() override { return !down && inner_->reconnect(); }
  std::vector<std::size_t> claims_lost() override { return reach().claims_lost(); }

 private:
  job::Journal& reach() const {
    if (down) throw job::JournalUnreachable("the test's server is down");
    return *inner_;
  }
  std::unique_ptr<job::Journal> inner_;
};

// The words a book said, for a test to look for.
struct Notices {
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& words) {
      std::lock_guard lock(mutex);
      said += words + "\n";
    };
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return said;
  }
  std::mutex mutex;
  std::string said;
};

// A lease long enough for a loaded machine to renew it in time.
std::chrono::seconds short_lease() {
  return std::chrono::duration_cast<std::chrono::seconds>(test::scaled(std::chrono::seconds(2))) + 1s;
}

batch::RowResult written(std::size_t index) {
  batch::RowResult result;
  result.number = index + 1;
  result.state = batch::RowState::written;
  return result;
}

// A station whose server the test can take away (journal.down), its book on
// one encoder (/dev/x0) and the words the book says.
struct FlakyStation {
  FlakyStation(std::unique_ptr<job::Journal> server, const std::vector<batch::BatchRow>& rows)
      : journal(std::move(server)), book(rows, &journal, {}, {"/dev/x0"}) {
    book.on_notice(notices.sink());
  }
  FlakyJournal journal;
  Notices notices;
  job::JobBook book;
};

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
  std::unique_ptr<job::Journal> station(const std::string& name, const std::string& station) const {
    return job::open_database_journal(url(), name, station, identity(), short_lease());
  }
  // Row number as the server holds it.
  job::JournalRow on_server(const std::string& name, std::size_t number) const {
    return station(name, "reader")->rows().at(number - 1);
  }
  // Every row but the first done by another station.
  void finish_all_but_the_first(const std::string& name) const {
    auto other = station(name, "other");
    while (std::optional<job::JournalRow> row = other->claim("/dev/y0")) {
      if (row->number == 1) continue;  // not one it should get
      row->phase = Phase::done;
      row->result = written(row->number - 1);
      other->record(*row);
    }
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

// A station's lease holds however long its operator takes while it renews
// it; once it stops (the station died), its armed row is uncertain for every
// station: another takes it, and the first may no longer record it.
TEST_F(SharedJournal, ALeaseHoldsWhileRenewedAndRunsOutWithoutIt) {
  const std::string name = create("renewed");
  auto a = station(name, "a");
  auto b = station(name, "b");
  std::optional<job::JournalRow> row = a->claim("/dev/x0");
  ASSERT_TRUE(row);
  row->phase = Phase::armed;
  row->port = "/dev/x0";
  a->record(*row);
  EXPECT_EQ(a->renew_every(), std::chrono::duration_cast<std::chrono::milliseconds>(short_lease()) / 4);
  const auto renewed_until = std::chrono::steady_clock::now() + 2 * short_lease();
  while (std::chrono::steady_clock::now() < renewed_until) {
    a->renew();
    EXPECT_FALSE(b->claim_uncertain("/dev/x1")) << "taken while its station renewed its lease";
    std::this_thread::sleep_for(a->renew_every());
  }
  std::optional<job::JournalRow> taken;
  const auto limit = std::chrono::steady_clock::now() + 3 * short_lease();
  while (!taken && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(200ms);
    taken = b->claim_uncertain("/dev/x1");
  }
  ASSERT_TRUE(taken) << "the lease never ran out";
  EXPECT_EQ(taken->number, 1u);
  EXPECT_EQ(taken->phase, Phase::armed);
  EXPECT_EQ(taken->port, "a:/dev/x0");  // where its write was cut off
  EXPECT_EQ(a->claims_lost(), std::vector<std::size_t>{1});
  row->phase = Phase::done;
  EXPECT_THROW(a->record(*row), job::ClaimLost);
}

// With nothing free, a station waits while another holds a row under a live
// lease, and says so; once that station's lease runs out, its armed row is
// this station's to check (--uncertain read); then it ends, saying why.
TEST_F(SharedJournal, AStationWaitsForOthersAndTakesALostStationsUncertainRow) {
  const std::string name = create("waits");
  auto lost = station(name, "lost");
  std::optional<job::JournalRow> first = lost->claim("/dev/x0");
  ASSERT_TRUE(first);
  first->phase = Phase::armed;
  first->port = "/dev/x0";
  lost->record(*first);  // and it dies: no renewal from now on
  finish_all_but_the_first(name);

  auto journal = station(name, "b");
  job::BookOptions options;
  options.poll_every = 100ms;
  Notices notices;
  job::JobBook book(rows_, journal.get(), options, {"/dev/x1"});
  book.on_notice(notices.sink());
  std::optional<job::Task> task = book.take("/dev/x1");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->index, 0u);
  EXPECT_TRUE(task->check_card);
  EXPECT_NE(notices.text().find("row 1 is held by other stations; waiting"), std::string::npos) << notices.text();
  book.finish(task->index, "/dev/x1", written(0));
  EXPECT_FALSE(book.take("/dev/x1"));
  EXPECT_NE(notices.text().find("is done: the job is finished"), std::string::npos) << notices.text();
  EXPECT_EQ(on_server(name, 1).phase, Phase::done);
  EXPECT_EQ(on_server(name, 1).port, "b:/dev/x1");
}

// The database lost: a write is not armed until the step is on the server,
// and a job stopped while it is away leaves the row armed (uncertain), never
// done.
TEST_F(SharedJournal, ALostDatabaseHoldsEveryStepUntilItIsBack) {
  const std::string name = create("lost");
  FlakyStation a(station(name, "a"), rows_);
  const std::optional<job::Task> task = a.book.take("/dev/x0");
  ASSERT_TRUE(task);
  a.journal.down = true;
  std::future<void> arm = std::async(std::launch::async, [&] { a.book.arm(task->index, "/dev/x0"); });
  EXPECT_EQ(arm.wait_for(300ms), std::future_status::timeout) << "armed while the database was away";
  EXPECT_NE(a.notices.text().find("lost the database: the test's server is down. No card is armed"), std::string::npos)
      << a.notices.text();
  EXPECT_EQ(on_server(name, 1).phase, Phase::pending);
  a.journal.down = false;
  ASSERT_TRUE(a.journal.reconnect());
  a.book.journal_back(a.journal.claims_lost());
  ASSERT_EQ(arm.wait_for(test::scaled(5s)), std::future_status::ready);
  arm.get();
  EXPECT_EQ(on_server(name, 1).phase, Phase::armed);
  EXPECT_NE(a.notices.text().find("answers again: this station's claims hold"), std::string::npos) << a.notices.text();

  a.journal.down = true;
  std::future<void> finish = std::async(std::launch::async, [&] { a.book.finish(task->index, "/dev/x0", written(0)); });
  EXPECT_EQ(finish.wait_for(300ms), std::future_status::timeout) << "finished while the database was away";
  batch::RowResult cause;
  cause.state = batch::RowState::interrupted;
  a.book.stop(cause);
  ASSERT_EQ(finish.wait_for(test::scaled(5s)), std::future_status::ready);
  EXPECT_THROW(finish.get(), job::StepAbandoned);
  EXPECT_EQ(on_server(name, 1).phase, Phase::armed);
  EXPECT_EQ(a.book.snapshot()[0].result.state, batch::RowState::uncertain);
}

// A claim whose lease ran out while the database was away, and that another
// station took, is dropped when the database is back: nothing is armed.
TEST_F(SharedJournal, AClaimTakenWhileTheDatabaseWasAwayIsDropped) {
  const std::string name = create("dropped");
  FlakyStation a(station(name, "a"), rows_);
  const std::optional<job::Task> task = a.book.take("/dev/x0");
  ASSERT_TRUE(task);
  finish_all_but_the_first(name);
  a.journal.down = true;
  EXPECT_THROW(a.journal.renew(), job::JournalUnreachable);
  a.book.journal_lost("the test's server is down");
  auto b = station(name, "b");
  std::optional<job::JournalRow> taken;
  const auto limit = std::chrono::steady_clock::now() + 3 * short_lease();
  while (!taken && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(200ms);
    taken = b->claim("/dev/x1");
  }
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->number, 1u);
  a.journal.down = false;
  ASSERT_TRUE(a.journal.reconnect());
  a.book.journal_back(a.journal.claims_lost());
  EXPECT_NE(a.notices.text().find("row 1 was claimed by another station meanwhile and dropped here"), std::string::npos)
      << a.notices.text();
  EXPECT_THROW(a.book.arm(task->index, "/dev/x0"), job::RowDropped);
  EXPECT_EQ(on_server(name, 1).phase, Phase::pending);
  EXPECT_EQ(on_server(name, 1).port, "b:/dev/x1");
  taken->phase = Phase::pending;
  b->record(*taken);  // put back: free for any station
  const std::optional<job::Task> again = a.book.take("/dev/x0");
  ASSERT_TRUE(again);  // it goes on
  EXPECT_EQ(again->index, 0u);
}

// The database back after an outage longer than a lease: every station's
// leases ran out meanwhile, and a station that is back first leaves the
// lapsed armed rows to their own stations a while, which renew them; it
// never takes a row whose station is alive.
TEST_F(SharedJournal, BackFromALostDatabaseAStationLeavesLapsedRowsToTheirStations) {
  const std::string name = create("grace");
  auto a = station(name, "a");
  std::optional<job::JournalRow> first = a->claim("/dev/x0");
  ASSERT_TRUE(first);
  first->phase = Phase::armed;
  first->port = "/dev/x0";
  a->record(*first);
  finish_all_but_the_first(name);
  std::this_thread::sleep_for(short_lease() + 500ms);  // a's lease runs out, as if the server had been away

  auto flaky = std::make_unique<FlakyJournal>(station(name, "b"));
  job::BookOptions options;
  options.poll_every = 100ms;
  Notices notices;
  job::JobBook book(rows_, flaky.get(), options, {"/dev/x1"});
  book.on_notice(notices.sink());
  book.journal_lost("the test's server is down");
  book.journal_back({});
  std::future<std::optional<job::Task>> taken = std::async(std::launch::async, [&] { return book.take("/dev/x1"); });
  EXPECT_EQ(taken.wait_for(500ms), std::future_status::timeout) << "took a lapsed row at once";
  a->renew();  // a is back too
  first->phase = Phase::done;
  first->result = written(0);
  a->record(*first);
  ASSERT_EQ(taken.wait_for(test::scaled(5s)), std::future_status::ready);
  EXPECT_FALSE(taken.get()) << "b took a's row";
  EXPECT_EQ(on_server(name, 1).port, "a:/dev/x0");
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

// --start-row on a shared journal: the station claims nothing before it, yet
// an uncertain row there (its own, from a run that died) it settles as any
// station would once the lease ran out, as --uncertain says: read its card,
// or leave it skipped. The rows before it stay free for the others.
TEST_F(SharedJournal, StartRowLeavesTheRowsBeforeItButNotUncertainOnes) {
  for (const job::UncertainChoice choice : {job::UncertainChoice::read, job::UncertainChoice::skip}) {
    const bool read = choice == job::UncertainChoice::read;
    const std::string name = create(read ? "start-row-read" : "start-row-skip");
    {
      auto before = job::open_database_journal(url(), name, "a", identity(), short_lease());
      std::optional<job::JournalRow> cut_off = before->claim("/dev/x0");
      ASSERT_TRUE(cut_off);
      cut_off->phase = Phase::armed;  // armed, then the station died
      cut_off->port = "/dev/x0";
      before->record(*cut_off);
    }
    auto journal = job::open_database_journal(url(), name, "a", identity(), short_lease());
    job::BookOptions options;
    options.start_row = 25;
    options.uncertain = choice;
    job::JobBook book(rows_, journal.get(), options, {"/dev/x0"});
    std::set<std::size_t> taken;
    while (const std::optional<job::Task> task = book.take("/dev/x0")) {
      taken.insert(task->index + 1);
      EXPECT_EQ(task->check_card, task->index == 0) << task->index + 1;
      book.arm(task->index, "/dev/x0");
      book.finish(task->index, "/dev/x0", written(task->index));
    }
    std::set<std::size_t> expected{25, 26, 27, 28, 29, 30};
    if (read) expected.insert(1);
    EXPECT_EQ(taken, expected) << name;
    auto other = job::open_database_journal(url(), name, "b", identity());
    EXPECT_EQ(other->rows().front().phase, Phase::done) << name;  // settled, not left uncertain
    EXPECT_EQ(other->claim("/dev/x0")->number, 2u) << name;       // left to the other stations
  }
}

}  // namespace
