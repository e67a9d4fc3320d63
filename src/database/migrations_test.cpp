/*
 * Builds SQLite files in temporary folders at chosen schema versions and checks what migrating,
 * verifying and opening them does. A typical case fills a file with rows, or puts an obstacle in
 * it, then calls migrate_database or open_database and compares the recorded version, the object
 * counts and the error code. The runner goes by the version its caller passes, so cases state it
 * by hand and read product_identity back afterwards. The latest version, its successor and the
 * object total stand as the literals 11, 12 and 185, so a new script means changing them together
 * with kCounts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/requests.hpp"
#include "database/database.hpp"
#include "database/test_fixtures.hpp"

namespace quillance::database {
namespace {

using namespace testing;

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body;
// inside a helper it would end only the helper. It comes first in a test so that no file is built
// for a case that cannot run.
#define REQUIRE_SCRIPTS(n)                                                                        \
  if (available_version() < (n)) GTEST_SKIP() << "migration script " << (n) << " is not there yet"

// Expected object counts once script `version` has run. They are running totals, not what one
// script adds, and total is the sum of the other four: for version 2, 12+2+3+15 = 32.
struct Counts {
  std::uint64_t version;
  std::int64_t total, tables, views, indexes, triggers;
};

// The rows must climb from 1 without a gap, because the test runs just one script per row on the
// same database. From 10 to 11 the total grows by 15: one table, twelve indexes and two triggers.
constexpr Counts kCounts[] = {{1, 10, 8, 0, 0, 2},      {2, 32, 12, 2, 3, 15},   {3, 49, 14, 6, 5, 24},
                              {4, 64, 18, 6, 9, 31},    {5, 107, 27, 6, 15, 59}, {6, 116, 27, 6, 17, 66},
                              {7, 124, 27, 8, 18, 71},  {8, 155, 31, 8, 24, 92}, {9, 160, 32, 8, 24, 96},
                              {10, 170, 34, 8, 24, 104}, {11, 185, 35, 8, 36, 106}};

std::int64_t count_objects(core::Connection& db, const std::string& type) {
  // Automatic indexes behind PRIMARY KEY and UNIQUE have no SQL text, so the NULL test leaves them
  // out. An empty type counts every kind together. The type is pasted into the statement, so it
  // must be a plain word such as table.
  return scalar(db, "SELECT count(*) FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'" +
                        (type.empty() ? std::string() : " AND type='" + type + "'"));
}

TEST(Migrations, ScriptsAreEmbeddedByteForByte) {
  const std::string dir = std::string(QUILLANCE_SOURCE_DIR) + "/src/database/migrations/";
  // Without a lower bound, a build with no scripts would pass the loop below without comparing
  // anything.
  ASSERT_GE(available_version(), 4u);
  for (std::uint64_t n = 1; n <= available_version(); ++n) {
    char name[16];
    // Four digits with leading zeros: script 11 is read from 0011.sql.
    std::snprintf(name, sizeof name, "%04llu.sql", static_cast<unsigned long long>(n));
    // Binary mode keeps CR LF pairs as they are on platforms that translate line ends. A file that
    // cannot be opened reads as an empty string and so fails the comparison with its script.
    std::ifstream in(dir + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, migration_scripts()[n - 1]) << name;
  }
  // Script 3 keeps its two CR LF line ends outside any stored text.
  const std::string_view s3 = migration_scripts()[2];
  // The CR LF falls between two statements, and the second one at the very end of the script, so
  // neither enters the CREATE text SQLite stores. An editor that normalises line ends would break
  // both checks.
  EXPECT_NE(s3.find("'INVALID_SOURCE'); END;\r\nCREATE TRIGGER line_source_update_guard"), std::string_view::npos);
  EXPECT_TRUE(s3.ends_with("WHERE singleton=1;\n\r\n"));
}

TEST(Migrations, ObjectCountsAfterEachVersionAndAFreshSchemaVerifies) {
  TempDir dir;
  core::Connection db = raw_open(dir.file("q.db"));
  for (const Counts& c : kCounts) {
    if (c.version > available_version()) GTEST_SKIP() << "scripts above " << available_version() << " not there yet";
    // One database is carried through all the versions, so each script runs on the schema the
    // earlier ones left.
    run_scripts(db, c.version - 1, c.version);
    SCOPED_TRACE(c.version);
    EXPECT_EQ(count_objects(db, ""), c.total);
    EXPECT_EQ(count_objects(db, "table"), c.tables);
    EXPECT_EQ(count_objects(db, "view"), c.views);
    EXPECT_EQ(count_objects(db, "index"), c.indexes);
    EXPECT_EQ(count_objects(db, "trigger"), c.triggers);
    // migrate_database writes no version itself; the scripts must set this column, and a script
    // that forgot to would show up here.
    EXPECT_EQ(scalar(db, "SELECT schema_version FROM product_identity"), static_cast<std::int64_t>(c.version));
    // Verification has to accept every intermediate version, not just the latest, since older
    // files are checked too.
    EXPECT_TRUE(verify_database(db, domain_checks()).has_value());
  }
}

TEST(Migrations, RunnerBoundsAndNoOpAtEleven) {
  TempDir dir;
  core::Connection db = build_at_version(dir.file("q.db"), 1);
  // 12 is above kLatestSchemaVersion, so the runner returns before its loop and the file stays at
  // 1.
  EXPECT_EQ(migrate_database(db, 12).error().code, "INCOMPATIBLE_DATABASE");
  EXPECT_EQ(scalar(db, "SELECT schema_version FROM product_identity"), 1);
  // From 11 nothing runs, even on a file that is not at 11.
  EXPECT_TRUE(migrate_database(db, 11).has_value());
  // With from_version 11 the loop would start at 12 and ends at once. The runner does not compare
  // its argument with the version in the file.
  EXPECT_EQ(scalar(db, "SELECT schema_version FROM product_identity"), 1);
}

TEST(Migrations, FailingScriptLeavesTheEarlierVersionCommitted) {
  TempDir dir;
  core::Connection db = build_at_version(dir.file("q.db"), 3);
  // An object in the way of script 4 makes it fail half-way.
  exec_or_throw(db, "CREATE TABLE numbering_counters(x);");
  EXPECT_EQ(migrate_database(db, 3).error().code, "STORAGE_ERROR");
  // The batch stops at the failing statement and never reaches its COMMIT, so it is the runner's
  // ROLLBACK that closes the transaction.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(scalar(db, "SELECT schema_version FROM product_identity"), 3);
  // Neither table may remain, whether script 4 had already created it or had not yet come to it.
  // The object checked next belongs to an earlier version and must survive.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name IN('payment_methods','payment_method_snapshots')"), 0);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name='credit_source_line'"), 1);
}

TEST(Migrations, FailingScriptSixKeepsVersionFive) {
  REQUIRE_SCRIPTS(6);
  TempDir dir;
  core::Connection db = build_at_version(dir.file("q.db"), 5);
  // Script 6 is the first to run from version 5, and this table takes a name it needs.
  exec_or_throw(db, "CREATE TABLE so_assigned_sequence(x);");
  EXPECT_EQ(migrate_database(db, 5).error().code, "STORAGE_ERROR");
  EXPECT_EQ(scalar(db, "SELECT schema_version FROM product_identity"), 5);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name IN('so_source_update','direct_invoice_route')"), 0);
}

TEST(OpenDatabase, NewFileReachesVersionElevenOwnerOnly) {
  REQUIRE_SCRIPTS(11);
  TempDir dir;
  const std::string path = dir.file("quillance.db");
  auto db = open_database(path, domain_checks());
  ASSERT_TRUE(db.has_value()) << db.error().code;
  EXPECT_EQ(scalar(*db, "PRAGMA application_id"), 1414943056);
  // The schema version is kept in product_identity; SQLite's own user_version stays unused at 0.
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 0);
  EXPECT_EQ(text(*db, "SELECT singleton||','||product||','||schema_version FROM product_identity"),
            "1,TAVMIR_QUILLANCE_VEXA,11");
  EXPECT_EQ(count_objects(*db, ""), 185);
  // WAL mode is recorded in the file, while foreign_keys and synchronous belong to the connection,
  // so these checks cover the returned connection as well as the file. Synchronous 2 is FULL.
  EXPECT_EQ(text(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(*db, "PRAGMA synchronous"), 2);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM roles"), 1);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM users"), 0);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM tax_rates"), 5);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM payment_methods WHERE active=1"), 6);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM settings"), 3);
  // The database is still open, so any -wal and -shm files beside it are held to the same mode as
  // the main file.
  for (const std::string& name : dir_entries(dir.path())) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// The seeded rows are part of the released scripts: a changed label or value would be a new
// file format, so each is pinned here in full.
TEST(Migrations, SeededRowsAreTheReleasedOnes) {
  REQUIRE_SCRIPTS(4);
  TempDir dir;
  // Version 4 is the first with payment_methods; the tables of the other seeds are there by then
  // as well.
  core::Connection db = build_at_version(dir.file("q.db"), 4);
  // Joins a query's rows into one string with a bar between them. The query must name its single
  // column r, and its ORDER BY decides the order of the joined rows.
  const auto rows = [&](const std::string& sql) {
    return text(db, "SELECT group_concat(r,'|') FROM (" + sql + ")");
  };
  EXPECT_EQ(rows("SELECT id||','||name||','||permissions||','||active AS r FROM roles"), "admin,Administrator,[],1");
  // rate_bp holds hundredths of a percent, so 20% is stored as 2000.
  EXPECT_EQ(rows("SELECT id||','||label||','||rate_bp||','||active AS r FROM tax_rates ORDER BY rowid"),
            "t20,20%,2000,1|t14,14%,1400,1|t10,10%,1000,1|t7,7%,700,1|t0,0%,0,1");
  EXPECT_EQ(rows("SELECT code||','||label_fr||','||label_ar||','||active||','||position AS r FROM payment_methods "
                 "ORDER BY position"),
            "cash,Espèces,نقداً,1,0|transfer,Virement,تحويل بنكي,1,1|cheque,Chèque,شيك,1,2|card,Carte,بطاقة,1,3|"
            "wallet,Portefeuille électronique,محفظة إلكترونية,1,4|other,Autre,آخر,1,5");
  // The JSON is compared as text, so key order and spacing count as well as the values.
  EXPECT_EQ(text(db, "SELECT value FROM settings WHERE key='company'"),
            R"({"name":"","legal_form":"","ice":"","if_number":"","rc":"","cnss":"","address":"","city":"","country":"Maroc","phone":"","email":"","website":"","rib":"","logo":"","footer":""})");
  EXPECT_EQ(text(db, "SELECT value FROM settings WHERE key='preferences'"),
            R"({"currency":"MAD","timezone":"Africa/Casablanca","language":"fr","theme":"light","prefixes":{"quotation":"DEV","invoice":"FAC","credit":"AV"}})");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM settings"), 3);
}

TEST(OpenDatabase, ZeroLengthFileGetsTheSchemaAndAPlainFileIsRefused) {
  REQUIRE_SCRIPTS(10);
  TempDir dir;
  { std::ofstream(dir.file("empty.db")); }
  // SQLite takes a zero-length file for an empty database, so this one is built up like a new
  // file.
  auto db = open_database(dir.file("empty.db"), domain_checks());
  ASSERT_TRUE(db.has_value()) << db.error().code;
  EXPECT_EQ(scalar(*db, "SELECT schema_version FROM product_identity"), 11);

  { std::ofstream(dir.file("text.db")) << "this is not a database, just some words that fill a page. "; }
  EXPECT_EQ(open_database(dir.file("text.db"), domain_checks()).error().code, "STORAGE_ERROR");
  EXPECT_EQ(open_database(dir.file("missing/folder.db"), domain_checks()).error().code, "STORAGE_ERROR");
  // The link points to the database that opened successfully above, so its refusal comes from
  // being a link and not from its content.
  std::filesystem::create_symlink(dir.file("empty.db"), dir.file("link.db"));
  EXPECT_EQ(open_database(dir.file("link.db"), domain_checks()).error().code, "STORAGE_ERROR");
}

TEST(OpenDatabase, VersionThreeWithDataComesBackAtElevenWithItsBackfills) {
  REQUIRE_SCRIPTS(11);
  TempDir dir;
  const std::string path = dir.file("quillance.db");
  {
    // Starts at version 2 so that the credit lines exist before script 3 runs and it has rows to
    // backfill.
    core::Connection db = build_at_version(path, 2);
    add_admin_user(db);
    add_client(db, "c1");
    add_document(db, "inv", "invoice", "c1");
    add_line(db, "inv-l0", "inv", 0, 2000, 10000);
    add_line(db, "inv-l1", "inv", 1, 1500, 999, 1000);
    set_status(db, "inv", "validated");
    add_document(db, "cr", "credit", "c1", "inv");
    add_line(db, "cr-l0", "cr", 0, 1000, 10000);
    add_line(db, "cr-l1", "cr", 1, 500, 999, 1000);
    set_status(db, "cr", "validated");
    run_scripts(db, 2, 3);
    // Each credit line must be tied to the invoice line at the same position: cr-l0 to inv-l0 and
    // cr-l1 to inv-l1.
    EXPECT_EQ(text(db, "SELECT group_concat(source_line_id,'|') FROM (SELECT source_line_id FROM "
                       "commercial_document_lines WHERE document_id='cr' ORDER BY position)"),
              "inv-l0|inv-l1");
    // Three payments by three methods, and an invoice converted from an accepted quotation.
    add_payment(db, "p1", "inv", 1000, "cash");
    add_payment(db, "p2", "inv", 2000, "cheque");
    add_payment(db, "p3", "inv", 3000, "wallet");
    add_document(db, "q", "quotation", "c1");
    add_line(db, "q-l0", "q", 0, 1000, 500);
    set_status(db, "q", "sent");
    set_status(db, "q", "accepted");
    add_document(db, "inv2", "invoice", "c1", "q");
  }
  // A version 3 file is brought to 11 within this one call, unlike the version 9 and 10 files
  // below, which come back as they were.
  auto db = open_database(path, domain_checks());
  ASSERT_TRUE(db.has_value()) << db.error().code;
  EXPECT_EQ(scalar(*db, "SELECT schema_version FROM product_identity"), 11);
  EXPECT_EQ(count_objects(*db, ""), 185);
  // The payments predate the snapshot table, so the migration must fill in a label for each: p1
  // cash, p2 cheque and p3 wallet, in that order.
  EXPECT_EQ(text(*db, "SELECT group_concat(label_fr,'|') FROM (SELECT label_fr FROM payment_method_snapshots "
                      "ORDER BY payment_id)"),
            "Espèces|Chèque|Portefeuille électronique");
  EXPECT_EQ(text(*db, "SELECT label_ar FROM payment_method_snapshots WHERE payment_id='p2'"), "شيك");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM quotation_routes WHERE quote_id='q'"), 1);
  EXPECT_EQ(text(*db, "SELECT value FROM settings WHERE key='commercial'"),
            R"({"numbering":{"quotation":{"prefix":"DEV","digits":4,"year":true},"invoice":{"prefix":"FAC","digits":4,"year":true},"credit":{"prefix":"AV","digits":4,"year":true}},"due_days":30,"tax_bp":2000,"document_language":"fr","notes":"","conditions":"","footer":"","logo":true,"orientation":"portrait","currency":"MAD"})");
}

TEST(OpenDatabase, VersionNineIsVerifiedAndReturnedUnmigrated) {
  REQUIRE_SCRIPTS(10);
  TempDir dir;
  const std::string path = dir.file("quillance.db");
  { build_at_version(path, 9); }
  auto db = open_database(path, domain_checks());
  ASSERT_TRUE(db.has_value()) << db.error().code;
  // This must hold before going on, because the 9 given to the runner next is taken at its word.
  ASSERT_EQ(read_schema_version(*db).value(), 9u);
  // The application state brings it forward after its recovery gate.
  ASSERT_TRUE(migrate_database(*db, 9).has_value());
  EXPECT_EQ(read_schema_version(*db).value(), 11u);
  EXPECT_TRUE(verify_database(*db, domain_checks()).has_value());
}

// A version-10 file whose snapshots embed the logo moves to 11 without a stored byte changing:
// its snapshots are handed out as stored, and nothing references the logo table.
TEST(OpenDatabase, VersionTenWithEmbeddedLogosMigratesUnchanged) {
  REQUIRE_SCRIPTS(11);
  TempDir dir;
  const std::string path = dir.file("quillance.db");
  const std::string snapshot = R"({"logo":"data:image/png;base64,iVBORw0KGgo=","name":"Atlas"})";
  std::string before;
  {
    core::Connection db = build_at_version(path, 10);
    add_admin_user(db);
    add_client(db, "c1");
    add_document(db, "inv", "invoice", "c1");
    add_line(db, "inv-l0", "inv", 0, 2000, 10000);
    // No WHERE is needed while inv is the only document. The credit is added later and updated by
    // id, which leaves the validated invoice alone.
    run(db, "UPDATE commercial_documents SET company_snapshot=?1", {snapshot});
    set_status(db, "inv", "validated");
    add_document(db, "cr", "credit", "c1", "inv");
    run(db, "UPDATE commercial_documents SET company_snapshot=?1 WHERE id='cr'", {snapshot});
    // Each id is joined to its snapshot, so a changed snapshot or one moved to another document
    // would alter the string.
    before = text(db, "SELECT group_concat(id||company_snapshot,'|') FROM commercial_documents");
  }
  auto db = open_database(path, domain_checks());
  ASSERT_TRUE(db.has_value()) << db.error().code;
  ASSERT_EQ(read_schema_version(*db).value(), 10u);
  ASSERT_TRUE(migrate_database(*db, 10).has_value());
  EXPECT_EQ(read_schema_version(*db).value(), 11u);
  EXPECT_TRUE(verify_database(*db, domain_checks()).has_value());
  EXPECT_EQ(text(*db, "SELECT group_concat(id||company_snapshot,'|') FROM commercial_documents"), before);
  // The migration creates the logo table but does not move embedded logos into it.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM company_logos"), 0);
  // A file of a later release is refused before anything runs.
  exec_or_throw(*db, "UPDATE product_identity SET schema_version=12;");
  EXPECT_EQ(verify_database(*db, domain_checks()).error().code, "INCOMPATIBLE_DATABASE");
  EXPECT_EQ(migrate_database(*db, 12).error().code, "INCOMPATIBLE_DATABASE");
}

// A logo behind a validated invoice cannot be swapped or lost: the file is refused at start.
TEST(OpenDatabase, AlteredOrMissingLogoRowIsRefusedAtStart) {
  REQUIRE_SCRIPTS(11);
  const std::string logo = "data:image/png;base64,iVBORw0KGgo=";
  // Each case breaks one link of the chain from snapshot to key to logo. In the first the
  // reference finds its row, but 64 times b is not the logo's digest; in the second the row is
  // sound, but the snapshot names a key that no row has.
  struct Case {
    const char* why;
    std::string key;          // the row's key
    std::string referenced;   // the key the snapshot names
  };
  const std::string digest = core::sha256_hex(logo);
  const Case cases[] = {
      {"row whose key is not its data URL's digest", std::string(64, 'b'), std::string(64, 'b')},
      {"reference without its row", digest, std::string(64, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const std::string path = dir.file("quillance.db");
    {
      core::Connection db = build_at_version(path, 11);
      add_admin_user(db);
      add_client(db, "c1");
      add_document(db, "inv", "invoice", "c1");
      add_line(db, "inv-l0", "inv", 0, 2000, 10000);
      run(db, "INSERT INTO company_logos VALUES(?1,?2)", {c.key, logo});
      // The snapshot names its logo as sha256: followed by the key, in place of the data URL
      // itself.
      run(db, "UPDATE commercial_documents SET company_snapshot=json_object('logo','sha256:'||?1)", {c.referenced});
      set_status(db, "inv", "validated");
    }
    EXPECT_EQ(open_database(path, domain_checks()).error().code, "INVALID_BACKUP");
  }
}

TEST(OpenDatabase, RefusesBeforeAnyMigrationRuns) {
  REQUIRE_SCRIPTS(10);
  TempDir dir;
  const std::string path = dir.file("quillance.db");
  {
    core::Connection db = build_at_version(path, 3);
    // Version 3 is one that opening would otherwise migrate, so an unchanged version afterwards
    // shows the product was checked first.
    exec_or_throw(db, "UPDATE product_identity SET product='OTHER_PRODUCT';");
  }
  EXPECT_EQ(open_database(path, domain_checks()).error().code, "INCOMPATIBLE_DATABASE");
  // Reopened with raw_open because open_database refuses this file.
  core::Connection db = raw_open(path);
  EXPECT_EQ(scalar(db, "SELECT schema_version FROM product_identity"), 3);
}

TEST(ReadSchemaVersion, ReadsOnlyANonNegativeInteger) {
  TempDir dir;
  core::Connection db = build_at_version(dir.file("q.db"), 1);
  EXPECT_EQ(read_schema_version(db).value(), 1u);
  exec_or_throw(db, "UPDATE product_identity SET schema_version=-1;");
  EXPECT_EQ(read_schema_version(db).error().code, "STORAGE_ERROR");
  // The word cannot be converted to a number, so SQLite keeps it as text, and the reader must
  // reject the type rather than take it as 0.
  exec_or_throw(db, "UPDATE product_identity SET schema_version='one';");
  EXPECT_EQ(read_schema_version(db).error().code, "STORAGE_ERROR");
  // With no row left the result is an error too, not version 0, which would make the file look
  // new.
  exec_or_throw(db, "DELETE FROM product_identity;");
  EXPECT_EQ(read_schema_version(db).error().code, "STORAGE_ERROR");
}

}  // namespace
}  // namespace quillance::database
