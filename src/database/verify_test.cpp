#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/query.hpp"
#include "core/requests.hpp"
#include "database/database.hpp"
#include "database/test_fixtures.hpp"

namespace quillance::database {
namespace {

using namespace testing;

// The verification's answer, which must not depend on whether its long steps ran one after the
// other on the caller's connection or side by side on connections of their own.
std::string verdict(core::Connection& db) {
  const auto code = [](const core::Status& r) { return r ? std::string("OK") : r.error().code; };
  const std::string alone = code(verify_database(db, domain_checks(), VerifyRoute::one_connection));
  EXPECT_EQ(code(verify_database(db, domain_checks(), VerifyRoute::side_by_side)), alone) << "the two routes differ";
  return alone;
}

constexpr const char* kLogo = "data:image/png;base64,iVBORw0KGgo=";

// Stores kLogo once (under the given key, its digest by default) and makes the validated invoice's
// company snapshot name it by that key.
void reference_logo(core::Connection& db, const std::string& key = core::sha256_hex(kLogo)) {
  run(db, "INSERT INTO company_logos(sha256,data_url) VALUES(?1,?2)", {key, std::string(kLogo)});
  run(db, "UPDATE commercial_documents SET company_snapshot=json_object('logo','sha256:'||?1,'name','Atlas') "
          "WHERE id='inv'", {key});
}

// A file at the highest available version with an administrator, a validated invoice with two
// lines, a payment and a validated credit note over the first line.
void build_business_file(const std::string& path, std::uint64_t version) {
  core::Connection db = build_at_version(path, version);
  add_admin_user(db);
  add_client(db, "c1");
  add_document(db, "inv", "invoice", "c1");
  add_line(db, "inv-l0", "inv", 0, 2000, 10000);
  add_line(db, "inv-l1", "inv", 1, 1500, 999, 1000);
  set_status(db, "inv", "validated");
  add_payment(db, "p1", "inv", 5000);
  add_document(db, "draft", "invoice", "c1");
  add_line(db, "draft-l0", "draft", 0, 1000, 1234);
}

core::Connection without_guards(const std::string& path) {
  core::Connection db = raw_open(path);
  int off = -1;
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &off);
  return db;
}

struct Damage {
  const char* name;
  std::function<void(core::Connection&)> apply;
  const char* code;
  std::uint64_t min_version = 1;
};

TEST(VerifyDatabase, RefusesFilesThatAreNotThisSchema) {
  const std::uint64_t v = available_version();
  const std::vector<Damage> cases = {
      {"version 12", [](auto& db) { exec_or_throw(db, "UPDATE product_identity SET schema_version=12;"); },
       "INCOMPATIBLE_DATABASE"},
      {"version 0", [](auto& db) { exec_or_throw(db, "UPDATE product_identity SET schema_version=0;"); },
       "INCOMPATIBLE_DATABASE"},
      {"other product", [](auto& db) { exec_or_throw(db, "UPDATE product_identity SET product='OTHER';"); },
       "INCOMPATIBLE_DATABASE"},
      {"no identity row", [](auto& db) { exec_or_throw(db, "DELETE FROM product_identity;"); }, "INCOMPATIBLE_DATABASE"},
      {"identity replaced by a view",
       [](auto& db) {
         exec_or_throw(db, "DROP TABLE product_identity;CREATE VIEW product_identity AS SELECT 1 AS singleton,"
                           "'TAVMIR_QUILLANCE_VEXA' AS product,1 AS schema_version;");
       },
       "INCOMPATIBLE_DATABASE"},
      {"other application id", [](auto& db) { exec_or_throw(db, "PRAGMA application_id=7;"); }, "INCOMPATIBLE_DATABASE"},
      {"added index", [](auto& db) { exec_or_throw(db, "CREATE INDEX extra ON clients(name);"); },
       "INCOMPATIBLE_DATABASE"},
      {"dropped trigger", [](auto& db) { exec_or_throw(db, "DROP TRIGGER audit_no_update;"); }, "INCOMPATIBLE_DATABASE"},
      {"other statement text",
       [](auto& db) {
         exec_or_throw(db, "DROP TRIGGER audit_no_delete;CREATE TRIGGER audit_no_delete BEFORE DELETE ON audit_logs "
                           "BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD');  END;");
       },
       "INCOMPATIBLE_DATABASE"},
      {"LF where the script has CR LF",
       [](auto& db) {
         exec_or_throw(db, "PRAGMA writable_schema=ON;UPDATE sqlite_master SET sql=replace(sql,char(13,10),char(10)) "
                           "WHERE name='delivery_quantities';PRAGMA writable_schema=OFF;");
       },
       "INCOMPATIBLE_DATABASE", 7},
      {"trigger whose name only looks like SQLite's own",
       [](auto& db) {
         exec_or_throw(db, "CREATE TRIGGER sqlitex_audit BEFORE DELETE ON clients BEGIN SELECT 1; END;");
       },
       "INCOMPATIBLE_DATABASE"},
      {"trigger written into the schema under a name of SQLite's own",
       [](auto& db) {
         exec_or_throw(db, "PRAGMA writable_schema=ON;INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) "
                           "VALUES('trigger','sqlite_audit','clients',0,'CREATE TRIGGER sqlite_audit BEFORE DELETE "
                           "ON clients BEGIN SELECT 1; END');PRAGMA writable_schema=OFF;");
       },
       "INCOMPATIBLE_DATABASE"},
      {"analyzed", [](auto& db) { exec_or_throw(db, "ANALYZE;"); }, "OK"},
      {"administrator role archived", [](auto& db) { exec_or_throw(db, "UPDATE roles SET active=0 WHERE id='admin';"); },
       "INVALID_BACKUP"},
      {"administrator role renamed in another case",
       [](auto& db) { exec_or_throw(db, "UPDATE roles SET name='ADMINISTRATOR' WHERE id='admin';"); }, "OK"},
      {"user of a missing role",
       [](auto& db) {
         exec_or_throw(db, "PRAGMA foreign_keys=OFF;INSERT INTO users VALUES('u2','x','X','h','nobody',1);");
       },
       "INVALID_BACKUP"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    if (d.min_version > v) continue;
    TempDir dir;
    const std::string path = dir.file("q.db");
    { build_at_version(path, v); }
    {
      core::Connection db = raw_open(path);
      d.apply(db);
    }
    core::Connection db = raw_open(path);
    EXPECT_EQ(verdict(db), d.code);
  }
}

TEST(VerifyDatabase, DataRulesAnswerTheirCodes) {
  const std::uint64_t v = available_version();
  const std::vector<Damage> cases = {
      {"untouched", [](auto&) {}, "OK"},
      {"line total one cent off",
       [](auto& db) {
         exec_or_throw(db, "UPDATE commercial_document_lines SET tax_cents=tax_cents+1,total_cents=total_cents+1 "
                           "WHERE id='draft-l0';");
       },
       "INVALID_BACKUP", 2},
      {"line amounts swapped but consistent",
       [](auto& db) {
         exec_or_throw(db, "UPDATE commercial_document_lines SET gross_cents=gross_cents+10,net_cents=net_cents+10,"
                           "total_cents=total_cents+10 WHERE id='draft-l0';");
       },
       "INVALID_BACKUP", 2},
      {"line that is no longer a valid line",
       [](auto& db) { exec_or_throw(db, "UPDATE commercial_document_lines SET description='   ' WHERE id='draft-l0';"); },
       "INVALID_BACKUP", 2},
      {"negative balance",
       [](auto& db) {
         exec_or_throw(db, "INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
                           "VALUES('p-over','inv','2025-03-12',99999999,'cash','u-admin');");
         if (scalar(db, "SELECT count(*) FROM sqlite_master WHERE name='payment_method_snapshots'") > 0) {
           exec_or_throw(db, "INSERT INTO payment_method_snapshots VALUES('p-over','Espèces','نقداً');");
         }
       },
       "INVALID_BACKUP", 2},
      {"payment without its label snapshot",
       [](auto& db) { exec_or_throw(db, "INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
                                        "VALUES('p-bare','inv','2025-03-12',1,'cash','u-admin');"); },
       "INVALID_BACKUP", 4},
      {"currency EUR",
       [](auto& db) {
         exec_or_throw(db, "UPDATE settings SET value=json_set(value,'$.currency','EUR') WHERE key='commercial';");
       },
       "INVALID_BACKUP", 4},
      {"document language en",
       [](auto& db) {
         exec_or_throw(db,
                       "UPDATE settings SET value=json_set(value,'$.document_language','en') WHERE key='commercial';");
       },
       "INVALID_BACKUP", 4},
      {"settings not an object",
       [](auto& db) { exec_or_throw(db, "UPDATE settings SET value='[1]' WHERE key='commercial';"); }, "INVALID_BACKUP",
       4},
      {"settings row missing", [](auto& db) { exec_or_throw(db, "DELETE FROM settings WHERE key='commercial';"); },
       "INVALID_BACKUP", 4},
      {"credit-note line with a source is left to the credit-note check",
       [](auto& db) {
         exec_or_throw(db, "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,"
                           "date,created_by,source_invoice_id) VALUES('cr','credit','cr','c1','{}','{}','2025-03-10',"
                           "'u-admin','inv');"
                           "INSERT INTO commercial_document_lines VALUES('cr-l0','cr',0,NULL,'Article',1000,'u',10000,0,"
                           "2000,3333,0,3333,667,4000,'inv-l0');");
       },
       "OK", 3},
      // The integrity check split by table must still see what the whole check sees: an index
      // whose contents disagree with its table, and a page that belongs to nothing.
      {"an index entry that no longer matches its row",
       [](auto& db) {
         // The index is hidden from a second connection while it changes the row, then put back
         // as it was: the schema is the reference's, page structure and entry counts are sound.
         const std::string path = sqlite3_db_filename(db.get(), "main");
         exec_or_throw(db, "CREATE TEMP TABLE saved AS SELECT * FROM sqlite_master WHERE name='document_line_item';"
                           "PRAGMA writable_schema=ON; DELETE FROM sqlite_master WHERE name='document_line_item';");
         {
           core::Connection other = without_guards(path);
           exec_or_throw(other, "UPDATE commercial_document_lines SET unit='h' WHERE id='draft-l0';");
         }
         exec_or_throw(db, "INSERT INTO sqlite_master SELECT * FROM temp.saved; PRAGMA writable_schema=OFF;");
       },
       "INVALID_BACKUP", 4},
      {"a free page that belongs to no tree and is not in the free list",
       [](auto& db) {
         // The tree of an emptied table is cut off from the schema: its root page is left
         // orphaned, which only the whole-file page accounting finds.
         exec_or_throw(db, "CREATE TABLE scratch_orphan(v); INSERT INTO scratch_orphan VALUES(1);"
                           "PRAGMA writable_schema=ON; DELETE FROM sqlite_master WHERE name='scratch_orphan';"
                           "PRAGMA writable_schema=OFF;");
       },
       "INVALID_BACKUP", 1},
      // Stored logos: a snapshot names its logo by the SHA-256 of the data URL, so neither the
      // row nor the reference can be changed behind a validated invoice.
      {"logo referenced by its digest", [](auto& db) { reference_logo(db); }, "OK", 11},
      {"logo embedded as before the logo table",
       [](auto& db) {
         run(db, "UPDATE commercial_documents SET company_snapshot=json_object('logo',?1) WHERE id='inv'",
             {std::string(kLogo)});
       },
       "OK", 11},
      {"logo row whose data URL was replaced",
       [](auto& db) {
         reference_logo(db);
         exec_or_throw(db, "UPDATE company_logos SET data_url='data:image/png;base64,AAAA';");
       },
       "INVALID_BACKUP", 11},
      {"logo row stored under another key",
       [](auto& db) { reference_logo(db, std::string(64, 'a')); }, "INVALID_BACKUP", 11},
      {"reference to a logo that is not stored",
       [](auto& db) {
         reference_logo(db);
         exec_or_throw(db, "DELETE FROM company_logos;");
       },
       "INVALID_BACKUP", 11},
      {"reference in upper case hex names no row",
       [](auto& db) {
         reference_logo(db);
         exec_or_throw(db, "UPDATE commercial_documents SET company_snapshot=json_set(company_snapshot,'$.logo','sha256:'||"
                           "upper(substr(json_extract(company_snapshot,'$.logo'),8))) WHERE id='inv';");
       },
       "INVALID_BACKUP", 11},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    if (d.min_version > v) continue;
    TempDir dir;
    const std::string path = dir.file("q.db");
    build_business_file(path, v);
    {
      core::Connection db = without_guards(path);
      d.apply(db);
    }
    core::Connection db = raw_open(path);
    EXPECT_EQ(verdict(db), d.code);
  }
}

TEST(VerifyDatabase, CreditLinesAreRecomputedAtVersionTwoOnly) {
  TempDir dir;
  const std::string path = dir.file("q.db");
  core::Connection db = build_at_version(path, 2);
  add_admin_user(db);
  add_client(db, "c1");
  add_document(db, "inv", "invoice", "c1");
  add_line(db, "inv-l0", "inv", 0, 3000, 10000);
  set_status(db, "inv", "validated");
  add_document(db, "cr", "credit", "c1", "inv");
  // A prorated line whose amounts a per-line recomputation would not give.
  exec_or_throw(db, "INSERT INTO commercial_document_lines VALUES('cr-l0','cr',0,NULL,'Article',1000,'u',10000,0,2000,"
                    "10001,0,10001,2000,12001);");
  EXPECT_EQ(verdict(db), "INVALID_BACKUP");
  run_scripts(db, 2, 3);  // the back-fill gives the line its source
  EXPECT_EQ(text(db, "SELECT source_line_id FROM commercial_document_lines WHERE id='cr-l0'"), "inv-l0");
  EXPECT_EQ(verdict(db), "OK");
}

TEST(VerifyDatabase, WorksOnAReadOnlyConnectionAndInsideATransaction) {
  TempDir dir;
  const std::string path = dir.file("q.db");
  build_business_file(path, available_version());
  {
    auto ro = core::Connection::open(path, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(ro.has_value());
    EXPECT_EQ(verdict(*ro), "OK");
  }
  core::Connection db = raw_open(path);
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE;"));
  exec_or_throw(db, "UPDATE commercial_document_lines SET tax_cents=tax_cents+1,total_cents=total_cents+1 "
                    "WHERE id='draft-l0';");
  EXPECT_EQ(verdict(db), "INVALID_BACKUP");  // the caller's uncommitted change is verified too
  ASSERT_TRUE(db.exec("ROLLBACK;"));
  EXPECT_EQ(verdict(db), "OK");
}

std::string answer_of(const core::Status& r) { return r ? std::string("OK") : r.error().code; }

// A reading that shares the verification's readers runs every part it planned and learns the
// content mark the readers saw; it changes no answer, and it runs only on the side-by-side route.
TEST(VerifyDatabase, AReadingBesideTheVerificationRunsOnItsReaders) {
  struct Counting final : SideReading {
    std::size_t plan(core::Connection&) override { return 5; }
    void run(core::Connection& reader, std::size_t part) override {
      std::lock_guard lock(mutex);
      auto n = core::scalar<std::int64_t>(reader, "SELECT count(*) FROM commercial_documents", {});
      documents.push_back(n ? *n : -1);
      parts.insert(part);
    }
    void finish(const ContentMark& mark) override { read = mark; }
    std::mutex mutex;
    std::set<std::size_t> parts;
    std::vector<std::int64_t> documents;
    std::optional<ContentMark> read;
  };
  TempDir dir;
  const std::string path = dir.file("q.db");
  build_business_file(path, available_version());
  core::Connection db = raw_open(path);
  Counting beside;
  EXPECT_EQ(answer_of(verify_database(db, domain_checks(), VerifyRoute::side_by_side, &beside)), "OK");
  EXPECT_EQ(beside.parts, (std::set<std::size_t>{0, 1, 2, 3, 4}));
  const auto documents = core::scalar<std::int64_t>(db, "SELECT count(*) FROM commercial_documents", {});
  ASSERT_TRUE(documents);
  EXPECT_EQ(beside.documents, std::vector<std::int64_t>(5, *documents));
  ASSERT_TRUE(beside.read);
  EXPECT_EQ(*beside.read, *read_content_mark(db));

  // A damaged file answers as without the reading.
  exec_or_throw(db, "PRAGMA ignore_check_constraints=ON; UPDATE commercial_document_lines SET "
                    "tax_cents=tax_cents+1,total_cents=total_cents+1 WHERE id='draft-l0';");
  Counting again;
  EXPECT_EQ(answer_of(verify_database(db, domain_checks(), VerifyRoute::side_by_side, &again)), "INVALID_BACKUP");
  Counting alone;
  EXPECT_EQ(answer_of(verify_database(db, domain_checks(), VerifyRoute::one_connection, &alone)), "INVALID_BACKUP");
  EXPECT_TRUE(alone.parts.empty());
  EXPECT_FALSE(alone.read);
}

// Readers lent by a connection go back to it and are lent again: each new lending reads the
// last commit, a returned reader holds no snapshot that would keep the log from being
// checkpointed, and the owner closes them before itself, so it still removes its log last.
TEST(SideReaders, AreKeptByTheirConnectionAndReadEachNewCommit) {
  TempDir dir;
  const std::string path = dir.file("q.db");
  build_business_file(path, available_version());
  core::Connection db = raw_open(path);
  exec_or_throw(db, "PRAGMA journal_mode=WAL;");
  const auto documents = [](core::Connection& c) {
    return core::scalar<std::int64_t>(c, "SELECT count(*) FROM commercial_documents", {}).value_or(-1);
  };
  const std::int64_t before = documents(db);
  std::set<sqlite3*> first;
  {
    auto readers = readers_beside(db, 3, 0);
    ASSERT_TRUE(readers);
    ASSERT_EQ(readers->size(), 3U);
    for (core::Connection& r : readers->all()) {
      EXPECT_EQ(documents(r), before);
      first.insert(r.get());
    }
  }
  ASSERT_EQ(db.kept_readers().size(), 3U);

  add_document(db, "later", "invoice", "c1");
  {
    // Two of the kept readers, which read the new document; then five, two of them new.
    auto two = readers_beside(db, 2, 0);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2U);
    for (core::Connection& r : two->all()) {
      EXPECT_TRUE(first.contains(r.get()));
      EXPECT_EQ(documents(r), before + 1);
    }
  }
  {
    auto five = readers_beside(db, 5, 0);
    ASSERT_TRUE(five);
    ASSERT_EQ(five->size(), 5U);
    std::size_t kept = 0;
    for (core::Connection& r : five->all()) {
      kept += first.contains(r.get()) ? 1U : 0U;
      EXPECT_EQ(documents(r), before + 1);
    }
    EXPECT_EQ(kept, 3U);
  }
  EXPECT_EQ(db.kept_readers().size(), 5U);

  // Lent inside the owner's write transaction (its rows known to the caller), then returned:
  // after the commit nothing holds the log.
  exec_or_throw(db, "BEGIN IMMEDIATE;");
  add_document(db, "inside", "invoice", "c1");
  {
    auto readers = readers_beside(db, 2, 0, true);
    ASSERT_TRUE(readers);
    for (core::Connection& r : readers->all()) EXPECT_EQ(documents(r), before + 1);
  }
  exec_or_throw(db, "COMMIT;");
  auto checkpoint = core::query_json(db, "PRAGMA wal_checkpoint(TRUNCATE)", {});
  ASSERT_TRUE(checkpoint);
  ASSERT_EQ(checkpoint->size(), 1U);
  EXPECT_EQ((*checkpoint)[0]["busy"], 0);
  EXPECT_EQ((*checkpoint)[0]["log"], 0);

  db.close();
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

}  // namespace
}  // namespace quillance::database

namespace quillance::database {
namespace {

using namespace testing;

// From version 10 on the lines of an invoice assembled under the cumulative rounding policy carry
// amounts that a per-line recomputation does not give; only those are skipped.
TEST(VerifyDatabase, CumulativeRoundingPolicySkipsOnlyItsInvoices) {
  ASSERT_EQ(available_version(), 11u);
  for (const std::uint64_t version : {10u, 11u})
  for (const char* policy : {"cumulative-v1", "legacy"}) {
    SCOPED_TRACE(policy);
    SCOPED_TRACE(version);
    TempDir dir;
    const std::string path = dir.file("q.db");
    build_business_file(path, version);
    core::Connection db = without_guards(path);
    // The batch's order is one the sales check accepts: identifiers, a line and a client snapshot.
    exec_or_throw(db,
                  "INSERT INTO clients(id,code,type,name) VALUES('0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20','c2',"
                  "'company','Client');"
                  "INSERT INTO sales_orders(id,client_id,date,revision,client_snapshot,company_snapshot,created_by) "
                  "VALUES('9b1d2c3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e','0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20','2025-03-01',"
                  "1,'{\"id\":\"0a6f3c1e-5b7d-4c2a-9e1f-3d5b7a9c1e20\"}','{}','u-admin');"
                  "INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
                  "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,"
                  "total_cents) VALUES('1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f','9b1d2c3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e',"
                  "0,'descriptive','','Article','u',1000,1000,0,2000,1000,0,1000,200,1200);"
                  "INSERT INTO invoice_delivery_batches(id,invoice_id,order_id,state,revision,source_digest,"
                  "transition_by,created_by) VALUES('b1','inv','9b1d2c3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e','validated',1,"
                  "printf('%.64c','0'),'u-admin','u-admin');"
                  "UPDATE commercial_document_lines SET gross_cents=gross_cents+1,net_cents=net_cents+1,"
                  "total_cents=total_cents+1 WHERE id='inv-l1';");
    run(db, "INSERT INTO delivery_rounding_policies VALUES('inv',?1)", {std::string(policy)});
    // The batch is no history the operations can have written, which the replay of invoicing
    // from delivery notes refuses on its own; only the line arithmetic is asked here.
    DomainChecks checks = domain_checks();
    checks.check_delivery_invoice_ledger = [](core::Connection&) -> core::Status { return {}; };
    auto r = verify_database(db, checks);
    EXPECT_EQ(r ? std::string("OK") : r.error().code, std::string(policy) == "legacy" ? "INVALID_BACKUP" : "OK");
    EXPECT_EQ(verdict(db), "INVALID_BACKUP") << "the replay refuses the batch";
  }
}

// A verification is trusted again only between two equal marks, so every way the content can
// change must move the mark, and reading (the verification itself included) must not.
TEST(ContentMark, MovesWithEveryChangeAndNotWithReads) {
  TempDir dir;
  core::Connection db = build_at_version(dir.file("q.db"), available_version());
  auto mark = [&] {
    auto m = read_content_mark(db);
    EXPECT_TRUE(m);
    return m.value_or(ContentMark{});
  };
  ContentMark before = mark();
  ASSERT_TRUE(verify_database(db, domain_checks()));
  exec_or_throw(db, "SELECT count(*) FROM audit_logs");
  EXPECT_EQ(mark(), before) << "reads";

  struct Change {
    std::function<void()> make;
    const char* why;
  };
  const Change changes[] = {
      {[&] { exec_or_throw(db, "INSERT INTO settings(key,value) VALUES('a','1')"); }, "a row written"},
      {[&] { exec_or_throw(db, "UPDATE settings SET value=value WHERE key='a'"); }, "a row rewritten as it was"},
      {[&] { exec_or_throw(db, "BEGIN;INSERT INTO settings(key,value) VALUES('b','1');ROLLBACK;"); },
       "a write rolled back"},
      {[&] { exec_or_throw(db, "CREATE TABLE extra(x)"); }, "the schema alone"},
      {[&] {
         core::Connection other = raw_open(dir.file("q.db"));
         exec_or_throw(other, "INSERT INTO settings(key,value) VALUES('c','1')");
       },
       "another connection's commit"},
  };
  for (const auto& c : changes) {
    c.make();
    const ContentMark after = mark();
    EXPECT_NE(after, before) << c.why;
    before = after;
  }
}

}  // namespace
}  // namespace quillance::database
