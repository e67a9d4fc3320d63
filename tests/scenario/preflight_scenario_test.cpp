// The start-up's rehearsal stands in for the real opening's verification of the database only
// while the file is the one the rehearsal copied: any write between the two, however it is made,
// sends the real opening back to verifying the file itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "database/database.hpp"
#include "gateway/gateway.hpp"
#include "platform/verified_open.hpp"
#include "recovery/digest.hpp"
#include "recovery/guard.hpp"
#include "recovery/ledger.hpp"
#include "recovery/preflight.hpp"
#include "support/domain_fixture.hpp"

namespace quillance::testing::preflight_scenario_test {
namespace {

namespace fs = std::filesystem;

std::string last_stage(const std::string& data_dir) {
  auto ledger = recovery::open_ledger(data_dir);
  EXPECT_TRUE(ledger);
  if (!ledger) return {};
  auto chain = recovery::verify_ledger_chain(*ledger);
  EXPECT_TRUE(chain);
  return chain ? chain->back().event.stage : std::string();
}

// A data folder whose last payment was cut short before its COMMIT: the next opening settles it,
// so the preflight rehearses it on copies.
struct CutShort : DomainFixture {
  std::string data;

  CutShort() {
    adopt_seeded_history = false;
    data = dir.file("data");
    const std::string token = sign_in_admin();
    seed("INSERT INTO clients(id,code,type,name) VALUES('client-1','C001','company','Atlas Négoce')");
    auto saved = call("documents.save",
                      {{"kind", "invoice"},
                       {"client_id", "client-1"},
                       {"date", "2027-01-10"},
                       {"lines", json::array({{{"description", "Conseil"},
                                               {"quantity_milli", 1000},
                                               {"unit", "h"},
                                               {"price_cents", 100000},
                                               {"discount_bp", 0},
                                               {"tax_bp", 0}}})}},
                      token);
    EXPECT_TRUE(saved) << code_of(saved);
    const std::string invoice = (*saved)["document"]["id"];
    EXPECT_TRUE(call("invoices.validate", {{"id", invoice}}, token));

    auto before = recovery::database_digest(db());
    EXPECT_TRUE(before);
    EXPECT_TRUE(db().exec("BEGIN IMMEDIATE"));
    const std::string id = platform::new_uuid_text();
    const std::string actor = rows("SELECT id FROM users WHERE role_id='admin' LIMIT 1")[0]["id"];
    seed("INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
         "VALUES(?1,?2,'2027-01-12',100,'cash',?3)",
         {id, invoice, actor});
    EXPECT_TRUE(state->ledger->record(*state, *before, actor, "payment", id));
    EXPECT_TRUE(db().exec("ROLLBACK"));
    state.reset();
    EXPECT_EQ(last_stage(data), "financial_prepared");
  }

  std::string db_path() const { return data + "/quillance.db"; }

  // What the last preflight learned, for the real opening.
  recovery::Preflight learned;

  // The second preflight of a start-up, under the start-up's lock.
  core::Status preflight() {
    learned = recovery::run_startup_preflight(recovery::DataFolder::at(data), true, gateway::domain_checks(),
                                              &gateway::scoped_domain_checks());
    return learned.status;
  }
  bool vouched() const {
    return recovery::rehearsal_verified_database(recovery::DataFolder::at(data), learned.rehearsal);
  }

  // The real opening's choice, as the start-up makes it right after the preflight.
  core::Result<core::Connection> open_as_startup() {
    const auto check = vouched() ? database::OpeningCheck::already_verified : database::OpeningCheck::verify;
    return database::open_database(db_path(), gateway::domain_checks(), check);
  }
};

// Any write to the database or its side files after the rehearsal withdraws its word.
TEST(StartupRehearsal, VouchesForTheDatabaseOnlyWhileNothingWroteToIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& data)> change;
    bool vouched;
  };
  const Case cases[] = {
      // The start-up's own path: nothing happens between the rehearsal and the opening.
      {"untouched", [](const std::string&) {}, true},
      // Another program committing through SQLite (here with the rollback journal it picks on a
      // file nobody has open in WAL mode, or a log beside it): the content moved.
      {"a row changed through SQLite",
       [](const std::string& data) {
         auto c = core::Connection::open(data + "/quillance.db", SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(c);
         ASSERT_TRUE(c->exec("UPDATE clients SET name='Renamed' WHERE id='client-1'"));
       },
       false},
      // The same size and times put back by hand: the change time still moves with the write.
      {"bytes rewritten in place, times restored",
       [](const std::string& data) {
         const std::string path = data + "/quillance.db";
         struct stat st {};
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         const int fd = ::open(path.c_str(), O_RDWR);
         ASSERT_GE(fd, 0);
         char byte = 0;
         const off_t at = st.st_size - 1;
         ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
         byte = static_cast<char>(byte ^ 1);
         ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       },
       false},
      // An identical copy put in the file's place: another file, whatever its bytes.
      {"replaced by a copy of itself",
       [](const std::string& data) {
         const std::string path = data + "/quillance.db";
         fs::copy_file(path, path + ".swap");
         fs::rename(path + ".swap", path);
       },
       false},
      // A side file that was not there: SQLite would read the file together with it.
      {"a write-ahead log appeared beside it",
       [](const std::string& data) { std::ofstream(data + "/quillance.db-wal") << "not a log"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutShort f;
    ASSERT_EQ(code_of(f.preflight()), "OK");
    ASSERT_TRUE(f.learned.report.rehearsed);
    c.change(f.data);
    EXPECT_EQ(f.vouched(), c.vouched);
  }
}

// A file spoiled between the rehearsal and the real opening is refused by the opening with the
// verification's own code; untouched, it opens without being verified again and the start-up
// settles the cut-short payment as the rehearsal did.
TEST(StartupRehearsal, AFileSpoiledAfterTheRehearsalIsStillRefused) {
  {
    CutShort f;
    ASSERT_EQ(code_of(f.preflight()), "OK");
    ASSERT_TRUE(f.learned.report.rehearsed);
    {
      auto c = core::Connection::open(f.db_path(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(c);
      ASSERT_TRUE(c->exec("UPDATE roles SET name='Someone' WHERE id='admin'"));
    }
    EXPECT_EQ(code_of(f.open_as_startup()), "INVALID_BACKUP");
  }
  {
    CutShort f;
    ASSERT_EQ(code_of(f.preflight()), "OK");
    EXPECT_TRUE(f.open_as_startup());
    ASSERT_EQ(code_of(gateway::open_app_state(f.data)), "OK");
    EXPECT_EQ(last_stage(f.data), "financial_aborted");
  }
}

}  // namespace
}  // namespace quillance::testing::preflight_scenario_test
