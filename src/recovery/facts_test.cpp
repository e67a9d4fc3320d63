/*
 * Checks the financial facts read from a database against a second, deliberately simple
 * computation of the same facts, one query per piece of evidence. Each test works on its own
 * temporary database file, seeds it with records of each kind, changes or damages some rows, and
 * compares the readings as one text per list of facts. The whole reading, the reading in rowid
 * ranges, the keyed reading and the reading done ahead of time are held to that reference, error
 * codes included where rows are damaged. The ledger and restore checks are then run on the
 * resulting facts, and a random run ties the keyed reading to the change log.
 */
#include "recovery/facts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/migrations.hpp"
#include "recovery/test_events.hpp"
#include "state/change_log.hpp"
#include "support/temp_dir.hpp"

namespace quillance::recovery::facts_test {
namespace {

using testing::uuid_n;

// ---------------------------------------------------------------------------------------------
// A database at the newest schema in a file, with its guard triggers dropped: the facts must see
// every row as it stands, including rows the program itself would never let through.

// Migrating a file takes seconds: it is done once, and every test database starts as a copy.
const std::string& template_file() {
  // Static, so the directory outlives each test that copies from it. It is declared before the
  // path because the path's initialiser already writes into it.
  static quillance::testing::TempDir dir{"quillance-facts-template"};
  // The initialiser runs once per process. If it throws, the static stays uninitialised and the
  // next call builds the template again. Failures are exceptions here because googletest's fatal
  // assertions only work in functions returning void.
  static const std::string path = [] {
    const std::string built = dir.file("migrated.db"), copy = dir.file("template.db");
    auto opened = core::Connection::open(built, database::kOpenFlags);
    if (!opened) throw std::runtime_error("open");
    core::Connection db = std::move(*opened);
    if (!database::harden_connection(db) || !db.exec("PRAGMA foreign_keys=ON;") || !database::migrate_database(db, 0)) {
      throw std::runtime_error("migrate");
    }
    // The names are collected and the SELECT is closed by the end of its block before the first
    // DROP, so the schema table is not changed while a statement is still reading it.
    std::vector<std::string> triggers;
    {
      auto st = db.prepare("SELECT name FROM sqlite_schema WHERE type='trigger'");
      while (st && *st->step()) triggers.push_back(st->column_text(0));
    }
    for (const auto& t : triggers) {
      if (!db.exec("DROP TRIGGER \"" + t + "\"")) throw std::runtime_error("drop " + t);
    }
    // VACUUM INTO writes one complete database file, including anything still in a write-ahead
    // log, so a plain file copy of the result carries the whole schema.
    auto vacuum = db.prepare("VACUUM INTO ?1");
    if (!vacuum || !vacuum->bind(1, std::string_view(copy)) || !vacuum->run()) throw std::runtime_error("copy");
    return copy;
  }();
  return path;
}

// One test database with its directory. Members are destroyed in reverse order, so the connection
// closes before the directory holding its file goes; swapping the two declarations would break
// that. The helpers below insert rows with fixed values for whatever a test does not care about.
struct Db {
  quillance::testing::TempDir dir{"quillance-facts"};
  core::Connection db;

  // A fresh database, or a copy of another one as it stands.
  explicit Db(Db* from = nullptr) {
    // Both routes end in a file of the same name in this object's own directory, so two Db objects
    // never share a file. Errors are thrown because a constructor cannot use a fatal assertion.
    const std::string path = dir.file("facts.db");
    if (from) {
      // The copy is made through the source's own connection, which must have no transaction open:
      // SQLite refuses VACUUM inside one.
      auto vacuum = from->db.prepare("VACUUM INTO ?1");
      if (!vacuum || !vacuum->bind(1, std::string_view(path)) || !vacuum->run()) throw std::runtime_error("copy");
    } else {
      std::filesystem::copy_file(template_file(), path);
    }
    auto opened = core::Connection::open(path, database::kOpenFlags);
    if (!opened) throw std::runtime_error("open");
    db = std::move(*opened);
    if (!database::harden_connection(db)) throw std::runtime_error("harden");
    if (!db.exec("PRAGMA foreign_keys=ON;")) throw std::runtime_error("pragma");
    // A copy already brings the user and the client with its other rows, so only a fresh database
    // gets them here.
    if (from) return;
    run("INSERT INTO users(id,username,name,password_hash,role_id,active) VALUES(?1,'admin','Admin','x','admin',1)",
        {kUser});
    run("INSERT INTO clients(id,code,type,name) VALUES(?1,'C1','company','Client')", {kClient});
  }

  // Numbers 900 and 901 stay apart from the ids the seed and the tests give to records; the random
  // test starts its new ids at 1000.
  static inline const std::string kUser = uuid_n(900);
  static inline const std::string kClient = uuid_n(901);

  // A failed assertion returns from this method only: the calling test is marked failed but goes
  // on without the row. Parameters are bound by position, so the first list element is ?1 wherever
  // it stands in the SQL.
  void run(const std::string& sql, const std::vector<core::SqlValue>& params = {}) {
    auto st = db.prepare(sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().message;
    ASSERT_TRUE(st->bind_all(params)) << sql;
    auto r = st->run();
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  // For random changes: a change the schema refuses is simply not made.
  bool try_run(const std::string& sql, const std::vector<core::SqlValue>& params) {
    // A duplicate id or a broken foreign key gives false here instead of a test failure. An UPDATE
    // or DELETE that matches no row still succeeds and gives true.
    auto st = db.prepare(sql);
    if (!st || !st->bind_all(params)) return false;
    return st->run().has_value();
  }

  // Inserts a document for the one client. The number is derived from the id, so documents with
  // different ids get different numbers, and validated_at is filled only for the status
  // 'validated', which leaves a draft or a quotation with NULL. The notes carry a line feed and
  // non-ASCII letters so that each document's evidence exercises the text escapes.
  void document(const std::string& id, const std::string& kind, const std::string& status,
                const core::SqlValue& devis = core::SqlNull{}, const core::SqlValue& invoice = core::SqlNull{}) {
    run("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,status,"
        "created_by,source_devis_id,source_invoice_id,validated_at,notes) "
        "VALUES(?1,?2,'N-'||?1,?3,'{\"name\":\"Client\"}','{}','2025-03-10',?4,?5,?6,?7,"
        "CASE WHEN ?4='validated' THEN '2025-03-10 09:00:00' END,'Remarque :\nligne 2 — façade')",
        {id, kind, kClient, status, kUser, devis, invoice});
  }
  // The amounts agree with each other: a quantity of 1000 thousandths at 1000 cents gives 1000
  // gross, no discount leaves 1000 net, and 2000 basis points of tax add 200 for a total of 1200.
  // The facts hash these columns as stored, so position and description are enough to tell lines
  // apart.
  void line(const std::string& id, const std::string& document, std::int64_t position,
            const std::string& description = "Article") {
    run("INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,price_cents,"
        "discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
        "VALUES(?1,?2,?3,?4,1000,'u',1000,0,2000,1000,0,1000,200,1200)",
        {id, document, position, description});
  }
  // The entity may be a document or a payment. Whether the row counts as evidence, and for which
  // fact, depends on the action together with that id.
  void audit(const std::string& id, const std::string& action, const std::string& entity) {
    run("INSERT INTO audit_logs(id,actor_id,action,entity_id,context) VALUES(?1,?2,?3,?4,'{}')", {id, kUser, action, entity});
  }
  // Only the operation decides whether a request belongs to a fact's evidence. The fingerprint is
  // a constant that one of the digest cases later changes.
  void request(const std::string& id, const std::string& operation, const std::string& entity) {
    run("INSERT INTO financial_requests(request_id,operation,fingerprint,entity_id,actor_id) VALUES(?1,?2,'f',?3,?4)",
        {id, operation, entity, kUser});
  }
  void payment(const std::string& id, const std::string& invoice) {
    // The time is stated: the column's default is the clock, and the same payment written into
    // two files a second apart would be two different records.
    run("INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by,created_at) VALUES(?1,?2,'2025-03-11',"
        "500,'cash',?3,'2025-03-11 09:30:00')",
        {id, invoice, kUser});
    // The labels go under the same raw id as the payment, and both the payment's fact and that of
    // its reversal include them.
    run("INSERT INTO payment_method_snapshots(payment_id,label_fr,label_ar) VALUES(?1,'Espèces','نقدا')", {id});
  }
  // The reason holds double quotes, which the canonical JSON has to escape before hashing.
  void reversal(const std::string& id, const std::string& payment) {
    run("INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES(?1,?2,'Erreur \"saisie\"',?3)",
        {id, payment, kUser});
  }
};

// Every kind of record: an invoice from a quotation, a credit note from that invoice, an invoice
// without source, a draft, payments with and without reversal; texts with line feeds and
// non-ASCII letters, and a position above 2^53 that the row reader gives as a decimal text.
const std::string kQuote = uuid_n(1), kInvoice = uuid_n(2), kCredit = uuid_n(3), kPlain = uuid_n(4),
                  kDraft = uuid_n(5), kPaid = uuid_n(6), kReversed = uuid_n(7), kReversal = uuid_n(8);

// Fills the database in one transaction, with each referenced row written before the rows that
// name it because foreign keys are on. An assertion that fails in here leaves the caller running,
// so the tests rely on their later checks as well.
void seed_every_kind(Db& d) {
  auto tx = core::Transaction::begin(d.db);
  ASSERT_TRUE(tx);
  d.document(kQuote, "quotation", "accepted");
  d.line(uuid_n(101), kQuote, 1, "Devis ligne\nsuite — été");
  d.line(uuid_n(102), kQuote, 2);
  d.document(kInvoice, "invoice", "validated", kQuote);
  d.line(uuid_n(111), kInvoice, 2, "Deuxième");
  d.line(uuid_n(112), kInvoice, 1, "Première\tavec tab");
  d.line(uuid_n(113), kInvoice, 9007199254740993LL, "Très loin");
  d.audit(uuid_n(201), "INVOICE_VALIDATED", kInvoice);
  // This action is not among the three validation actions, so the row must stay out of the
  // invoice's evidence.
  d.audit(uuid_n(202), "INVOICE_CREDITED", kInvoice);
  d.document(kCredit, "credit", "validated", core::SqlNull{}, kInvoice);
  d.line(uuid_n(121), kCredit, 1, "Avoir");
  d.audit(uuid_n(203), "CREDIT_VALIDATED", kCredit);
  // Of these two requests only credits.save enters the credit note's evidence; credits.validate is
  // there to be left out.
  d.request(uuid_n(301), "credits.save", kCredit);
  d.request(uuid_n(302), "credits.validate", kCredit);
  d.document(kPlain, "invoice", "validated");
  d.line(uuid_n(131), kPlain, 1);
  // Two validation rows for one invoice: both belong to the evidence, ordered by id and not by
  // action.
  d.audit(uuid_n(204), "DOCUMENT_VALIDATED", kPlain);
  d.audit(uuid_n(205), "INVOICE_VALIDATED", kPlain);
  d.document(kDraft, "invoice", "draft");
  d.line(uuid_n(141), kDraft, 1);
  d.payment(kPaid, kInvoice);
  d.audit(uuid_n(206), "PAYMENT_RECORDED", kPaid);
  d.request(uuid_n(303), "payments.record", kPaid);
  d.payment(kReversed, kPlain);
  // One payment id carries both audit rows. PAYMENT_RECORDED goes into the payment's fact and
  // PAYMENT_REVERSED into the fact of its reversal.
  d.audit(uuid_n(207), "PAYMENT_RECORDED", kReversed);
  d.audit(uuid_n(208), "PAYMENT_REVERSED", kReversed);
  d.reversal(kReversal, kReversed);
  ASSERT_TRUE(tx->commit());
}

// ---------------------------------------------------------------------------------------------
// The reference: the facts computed record by record, one query per piece of evidence, in the
// plainest form there is.

core::Result<ordered_json> rows(core::Connection& db, const std::string& sql, const std::string& key) {
  // The key is bound as ?1. The result goes through text and back to become the ordered_json that
  // make_fact takes; the key order it arrives in has no effect, since make_fact sorts keys at
  // every depth.
  auto r = core::query_json(db, sql, {key});
  if (!r) return std::unexpected(r.error());
  return ordered_json::parse(r->dump());
}

// Computes the expected facts, and also the expected error when rows are damaged. The order of the
// queries is therefore part of the reference: documents by kind and id, then payments, then
// reversals, stopping at the first failure.
core::Result<std::vector<Fact>> reference_facts(core::Connection& db) {
  constexpr const char* kLines = "SELECT * FROM commercial_document_lines WHERE document_id=?1 ORDER BY position,id";
  std::vector<Fact> facts;
  auto docs = core::query_json(
      db, "SELECT * FROM commercial_documents WHERE kind IN('invoice','credit') AND status='validated' ORDER BY kind,id",
      {});
  if (!docs) return std::unexpected(docs.error());
  for (const auto& row : *docs) {
    // This is reached only after the whole document query has succeeded and the documents sorted
    // earlier have been read with their evidence, so a fault met in either of those answers first.
    if (!row["id"].is_string()) return core::fail("RECOVERY_FINANCIAL_HISTORY_INVALID");
    const std::string id = row["id"];
    auto lines = rows(db, kLines, id);
    if (!lines) return std::unexpected(lines.error());
    auto validation = rows(db,
                           "SELECT * FROM audit_logs WHERE entity_id=?1 AND action IN('INVOICE_VALIDATED',"
                           "'CREDIT_VALIDATED','DOCUMENT_VALIDATED') ORDER BY id",
                           id);
    if (!validation) return std::unexpected(validation.error());
    auto requests =
        rows(db, "SELECT * FROM financial_requests WHERE entity_id=?1 AND operation='credits.save' ORDER BY request_id", id);
    if (!requests) return std::unexpected(requests.error());
    // A document without source keeps JSON null here. If both source columns hold a text, the
    // quotation is taken and the invoice ignored.
    ordered_json source = nullptr;
    std::optional<std::string> s;
    if (row["source_devis_id"].is_string()) {
      s = row["source_devis_id"];
    } else if (row["source_invoice_id"].is_string()) {
      s = row["source_invoice_id"];
    }
    if (s) {
      // A source id that names no document still gives an object, with an empty "document" list.
      // That is different evidence from the null of a document that names no source.
      auto doc = rows(db, "SELECT * FROM commercial_documents WHERE id=?1", *s);
      if (!doc) return std::unexpected(doc.error());
      auto source_lines = rows(db, kLines, *s);
      if (!source_lines) return std::unexpected(source_lines.error());
      source = ordered_json{{"document", *doc}, {"lines", *source_lines}};
    }
    // A column that is NULL or not a text becomes an absent value in the fact.
    auto text = [&](const char* k) -> std::optional<std::string> {
      if (row[k].is_string()) return row[k].get<std::string>();
      return std::nullopt;
    };
    // The document itself enters as a single object, while the source's document is a list of
    // rows. The shape is part of what is hashed, so neither can be changed without moving the
    // digests.
    ordered_json evidence{{"document", ordered_json::parse(row.dump())},
                          {"lines", *lines},
                          {"source", source},
                          {"validation_evidence", *validation},
                          {"requests", *requests}};
    auto f = make_fact(row["kind"], id, text("number"), "validated", text("validated_at"), evidence);
    if (!f) return std::unexpected(f.error());
    facts.push_back(*f);
  }
  // The payments are finished before the reversals begin, so a damaged payment is reported ahead
  // of a damaged reversal.
  for (bool reversal : {false, true}) {
    // The table is read to its end before any row is examined, so an unreadable value in a late
    // row wins over a missing id in an early one.
    auto records = core::query_json(db, reversal ? "SELECT * FROM payment_reversals ORDER BY id"
                                                 : "SELECT * FROM payments ORDER BY id",
                                    {});
    if (!records) return std::unexpected(records.error());
    for (const auto& row : *records) {
      if (!row["id"].is_string()) return core::fail("RECOVERY_FINANCIAL_HISTORY_INVALID");
      if (reversal && !row["payment_id"].is_string()) return core::fail("RECOVERY_FINANCIAL_HISTORY_INVALID");
      // A reversal's audit rows and labels are looked up under the id of the payment it reverses.
      // Its own id serves only to name the fact.
      const std::string key = reversal ? row["payment_id"] : row["id"];
      auto evidence = rows(db,
                           reversal ? "SELECT * FROM audit_logs WHERE entity_id=?1 AND action='PAYMENT_REVERSED' ORDER BY id"
                                    : "SELECT * FROM audit_logs WHERE entity_id=?1 AND action='PAYMENT_RECORDED' ORDER BY id",
                           key);
      if (!evidence) return std::unexpected(evidence.error());
      auto labels = rows(db, "SELECT * FROM payment_method_snapshots WHERE payment_id=?1", key);
      if (!labels) return std::unexpected(labels.error());
      // A reversal has null here, while a payment without request has an empty list; the two are
      // hashed differently.
      ordered_json requests = nullptr;
      if (!reversal) {
        auto r = rows(db,
                      "SELECT * FROM financial_requests WHERE entity_id=?1 AND operation='payments.record' "
                      "ORDER BY request_id",
                      key);
        if (!r) return std::unexpected(r.error());
        requests = *r;
      }
      std::optional<std::string> created;
      if (row["created_at"].is_string()) created = row["created_at"].get<std::string>();
      ordered_json ev{{"record", ordered_json::parse(row.dump())}, {"labels", *labels}, {"evidence", *evidence},
                      {"requests", requests}};
      auto f = make_fact(reversal ? "payment_reversal" : "payment", row["id"], std::nullopt,
                         reversal ? "reversed" : "recorded", created, ev);
      if (!f) return std::unexpected(f.error());
      facts.push_back(*f);
    }
  }
  // The facts arrive as documents, payments and reversals, each ordered by SQL on the stored ids.
  // Sorting again places them by the ids as read, which can differ for an id that is not UTF-8.
  // "payment" comes before "payment_reversal" because a prefix sorts first.
  std::sort(facts.begin(), facts.end(), [](const Fact& a, const Fact& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.id < b.id;
  });
  return facts;
}

// Turns a list into one line per fact with its six fields, so a single comparison covers order,
// count and content, and a failure prints the facts that differ.
std::string show(const std::vector<Fact>& facts) {
  std::string out;
  for (const auto& f : facts) {
    out += f.kind + " " + f.id + " " + f.number.value_or("null") + " " + f.state + " " + f.state_time.value_or("null") +
           " " + f.digest + "\n";
  }
  return out;
}

// Success gives the empty text, which is how the case tables below write "no error expected".
std::string code_of(const core::Status& s) { return s ? "" : s.error().code; }
template <class T>
std::string code_of(const core::Result<T>& r) {
  return r ? "" : r.error().code;
}

// Returns a pointer into the given vector, or null when no fact has that kind and id. The vector
// must outlive the pointer, so no caller may pass a temporary and keep the result.
const Fact* find(const std::vector<Fact>& facts, const std::string& kind, const std::string& id) {
  for (const auto& f : facts) {
    if (f.kind == kind && f.id == id) return &f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

TEST(FinancialFacts, CanonicalEvidenceIsHashedWithSortedKeysAndExactEscapes) {
  // Keys out of order at two depths, a line feed, a tab, U+001F, a solidus, non-ASCII and a
  // large integer as the row reader gives it (a decimal text).
  ordered_json evidence = ordered_json::parse(
      R"({"record":{"z":1,"id":"x","a":null},"labels":[{"b":"é/\n","a":"\t\u001f\"\\"}],"big":"9007199254740993","neg":-5})");
  const std::string expected =
      "{\"big\":\"9007199254740993\",\"labels\":[{\"a\":\"\\t\\u001f\\\"\\\\\",\"b\":\"é/\\n\"}],\"neg\":-5,"
      "\"record\":{\"a\":null,\"id\":\"x\",\"z\":1}}";
  auto f = make_fact("payment", "p", std::nullopt, "recorded", "2025-01-01 00:00:00", evidence);
  ASSERT_TRUE(f);
  // The expected text holds the evidence alone: the kind, id, state and time of the fact are not
  // part of the digest, so whoever compares facts must compare those fields too.
  EXPECT_EQ(f->digest, core::sha256_hex(expected));
  EXPECT_EQ(f->kind, "payment");
  EXPECT_FALSE(f->number.has_value());
  EXPECT_EQ(f->state_time, "2025-01-01 00:00:00");

  // No canonical form: a floating-point number, a text that is not UTF-8.
  EXPECT_EQ(code_of(make_fact("payment", "p", std::nullopt, "recorded", std::nullopt, ordered_json{{"a", 1.5}})),
            "RECOVERY_STORAGE_ERROR");
  EXPECT_EQ(code_of(make_fact("payment", "p", std::nullopt, "recorded", std::nullopt,
                              ordered_json{{"a", std::string("\xff")}})),
            "RECOVERY_STORAGE_ERROR");
}

TEST(FinancialFacts, BulkReadingGivesTheRecordByRecordFactsOfEveryKind) {
  Db d;
  // A fresh database already has a user and a client, and neither of them makes a fact.
  auto empty = collect_financial_facts(d.db);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  seed_every_kind(d);
  auto bulk = collect_financial_facts(d.db);
  auto reference = reference_facts(d.db);
  ASSERT_TRUE(bulk) << bulk.error().code;
  ASSERT_TRUE(reference) << reference.error().code;
  EXPECT_EQ(show(*bulk), show(*reference));
  // Read in rowid ranges on connections of their own: three readers, the documents cut in three.
  auto ranges = collect_financial_facts_side_by_side(d.db, 3);
  ASSERT_TRUE(ranges) << ranges.error().code;
  EXPECT_EQ(show(*ranges), show(*reference));

  // Kinds in byte order, ids within each; no fact for the draft or the quotation.
  std::vector<std::string> order;
  for (const auto& f : *bulk) order.push_back(f.kind + ":" + f.id);
  EXPECT_EQ(order, (std::vector<std::string>{"credit:" + kCredit, "invoice:" + kInvoice, "invoice:" + kPlain,
                                             "payment:" + kPaid, "payment:" + kReversed,
                                             "payment_reversal:" + kReversal}));
  const Fact* credit = find(*bulk, "credit", kCredit);
  ASSERT_NE(credit, nullptr);
  EXPECT_EQ(credit->number, "N-" + kCredit);
  EXPECT_EQ(credit->state, "validated");
  EXPECT_EQ(credit->state_time, "2025-03-10 09:00:00");
  EXPECT_EQ(find(*bulk, "payment_reversal", kReversal)->state, "reversed");

  // Ids that are not UTF-8 are read sanitised, and a record's evidence is then what the
  // sanitised text names, as a reader binding the text it was given finds it.
  {
    // The damage is done in a copy, because the keyed reading at the end of the test still needs
    // the original database and its facts.
    Db damaged(&d);
    // The first two characters of a normal id are replaced by two bytes, the second of which can
    // never occur in UTF-8.
    const std::string bad = "A\xff" + uuid_n(70).substr(2), bad_payment = "P\xfe" + uuid_n(71).substr(2);
    const std::string clean = core::sanitize_utf8(bad), clean_payment = core::sanitize_utf8(bad_payment);
    // Foreign keys go off because the rows below name a quotation that does not exist and ids that
    // no stored row has byte for byte.
    damaged.run("PRAGMA foreign_keys=OFF");
    damaged.document(bad, "invoice", "validated", uuid_n(74));  // a quotation that is gone
    // Lines and audit rows are stored under both spellings of the id. A reading that joined on the
    // stored bytes would pick the raw ones and miss the digest of the reference, which looks up
    // the text it was given.
    damaged.line(uuid_n(150), bad, 1, "lue sous son id brut");
    damaged.line(uuid_n(151), clean, 1, "lue sous son id assaini");
    damaged.audit(uuid_n(260), "INVOICE_VALIDATED", clean);
    damaged.audit(uuid_n(261), "INVOICE_VALIDATED", bad);
    damaged.document(uuid_n(72), "credit", "validated", core::SqlNull{}, bad);
    damaged.payment(bad_payment, kPlain);
    // The helper stored the labels under the raw id just before; this second row is the one that
    // the sanitised id finds.
    damaged.run("INSERT INTO payment_method_snapshots(payment_id,label_fr,label_ar) VALUES(?1,'Autre','x')",
                {clean_payment});
    damaged.audit(uuid_n(262), "PAYMENT_RECORDED", clean_payment);
    damaged.reversal(uuid_n(73), bad_payment);
    auto bulk_damaged = collect_financial_facts(damaged.db);
    auto reference_damaged = reference_facts(damaged.db);
    ASSERT_TRUE(bulk_damaged) << bulk_damaged.error().code;
    ASSERT_TRUE(reference_damaged);
    EXPECT_EQ(show(*bulk_damaged), show(*reference_damaged));
    auto ranges_damaged = collect_financial_facts_side_by_side(damaged.db, 3);
    ASSERT_TRUE(ranges_damaged) << ranges_damaged.error().code;
    EXPECT_EQ(show(*ranges_damaged), show(*reference_damaged));
    // The four added facts are the invoice with the damaged id, the credit note 72, the payment
    // with the damaged id and its reversal 73.
    EXPECT_EQ(bulk_damaged->size(), bulk->size() + 4);
  }

  // The keyed form gives the same bytes for any subset, and nothing for what has no fact.
  FactKeys keys;
  // Of these four only the invoice has a fact: the others are a draft, a quotation and an id that
  // no row has. The reversal has to be asked for by its own id, since naming its payment gives the
  // payment's fact only.
  keys.documents = {kInvoice, kDraft, kQuote, uuid_n(999)};
  keys.payments = {kReversed};
  keys.reversals = {kReversal};
  auto keyed = collect_financial_facts_of(d.db, keys);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(show(*keyed), show({*find(*bulk, "invoice", kInvoice), *find(*bulk, "payment", kReversed),
                                *find(*bulk, "payment_reversal", kReversal)}));
}

// The facts read on the start-up verification's readers stand for the database's only while its
// content is the one they were read on, and only once.
TEST(FinancialFacts, FactsReadAheadHoldOnlyForTheContentTheyWereReadOn) {
  Db d;
  seed_every_kind(d);
  const std::string path = d.dir.file("facts.db");
  // Plays the verification's part in the order the reading needs: plan gives the number of parts,
  // run is called once for each, and finish states the content they were read on. Nothing writes
  // in between, so a mark read afterwards on the main connection describes what the readers saw.
  const auto read_ahead = [&](FactsAhead& ahead) {
    const std::size_t parts = ahead.plan(d.db);
    auto readers = database::open_side_readers(path, 2);
    ASSERT_TRUE(readers);
    // The parts alternate between the two readers but run one after another on this thread.
    for (std::size_t k = 0; k < parts; ++k) ahead.run((*readers)[k % 2], k);
    auto mark = database::read_content_mark(d.db);
    ASSERT_TRUE(mark);
    ahead.finish(*mark);
  };
  auto reference = reference_facts(d.db);
  ASSERT_TRUE(reference);

  FactsAhead ahead;
  EXPECT_FALSE(ahead.take(d.db)) << "nothing read yet";
  EXPECT_EQ(ahead.held(d.db), nullptr);
  read_ahead(ahead);
  EXPECT_NE(ahead.held(d.db), nullptr) << "the validated history's rows, read with the facts";
  auto taken = ahead.take(d.db);
  // Two layers to check: the outer optional says whether there is an answer for the present
  // content, the inner result whether that reading succeeded.
  ASSERT_TRUE(taken);
  ASSERT_TRUE(*taken) << taken->error().code;
  EXPECT_EQ(show(**taken), show(*reference));
  EXPECT_FALSE(ahead.take(d.db)) << "taken once";
  EXPECT_EQ(ahead.held(d.db), nullptr) << "gone with the facts";

  // The same object can be planned and read again after its facts were taken. This time the
  // reading is complete, and only the update that follows makes it unusable.
  read_ahead(ahead);
  d.run("UPDATE commercial_document_lines SET unit='kg' WHERE id=?1", {uuid_n(111)});
  EXPECT_EQ(ahead.held(d.db), nullptr) << "the content changed since";
  EXPECT_FALSE(ahead.take(d.db)) << "the content changed since";

  // Answers read elsewhere and vouched for the present content take the place of a reading, on
  // the same terms: once, and only while nothing changed.
  auto now_facts = reference_facts(d.db);
  ASSERT_TRUE(now_facts);
  auto mark = database::read_content_mark(d.db);
  ASSERT_TRUE(mark);
  read_ahead(ahead);
  // A finished reading is already waiting here, and the vouched answers replace it. The facts, the
  // held history and the mark must all describe the same content, which is why they are taken
  // after the update above.
  ahead.vouch(*now_facts, read_held_history(d.db), *mark);
  EXPECT_NE(ahead.held(d.db), nullptr);
  taken = ahead.take(d.db);
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ(show(**taken), show(*now_facts));
  EXPECT_FALSE(ahead.take(d.db)) << "taken once";
  // The mark from before still fits, because taking facts and reading history write nothing. The
  // update on the next line is what ends it.
  ahead.vouch(*now_facts, read_held_history(d.db), *mark);
  d.run("UPDATE commercial_document_lines SET unit='g' WHERE id=?1", {uuid_n(111)});
  EXPECT_EQ(ahead.held(d.db), nullptr) << "the content changed since";
  EXPECT_FALSE(ahead.take(d.db)) << "the content changed since";
}

TEST(FinancialFacts, DigestsMoveWithTheirEvidenceAndNothingElse) {
  // The kind and id name the one fact being watched, and the last field says whether its digest
  // must move. That fact may belong to another record than the changed row, as when a quotation's
  // line moves the invoice made from it.
  struct Case {
    const char* why;
    std::string sql;
    std::vector<core::SqlValue> params;
    std::string kind, id;
    bool changes;
  };
  // Inserted rows use ids that the seed leaves free, so they add evidence and never collide with
  // it. The cases expected to change nothing guard against a reading that takes in too many rows.
  const std::vector<Case> cases = {
      {"a line's column is part of the invoice", "UPDATE commercial_document_lines SET unit='kg' WHERE id=?1",
       {uuid_n(111)}, "invoice", kInvoice, true},
      {"a validation audit row is evidence",
       "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES(?1,?3,'INVOICE_VALIDATED',?2)",
       {uuid_n(250), kInvoice, Db::kUser}, "invoice", kInvoice, true},
      {"a crediting audit row is not",
       "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES(?1,?3,'INVOICE_CREDITED',?2)",
       {uuid_n(251), kInvoice, Db::kUser}, "invoice", kInvoice, false},
      {"a payment audit row is not the invoice's",
       "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES(?1,?3,'INVOICE_PAYMENT',?2)",
       {uuid_n(252), kInvoice, Db::kUser}, "invoice", kInvoice, false},
      {"the source quotation's lines are in the invoice's evidence",
       "UPDATE commercial_document_lines SET description='autre' WHERE id=?1", {uuid_n(101)}, "invoice", kInvoice, true},
      {"the credit note's source invoice row is in its evidence",
       "UPDATE commercial_documents SET notes='changée' WHERE id=?1", {kInvoice}, "credit", kCredit, true},
      {"a credits.save request of the document is evidence",
       "INSERT INTO financial_requests(request_id,operation,fingerprint,entity_id,actor_id) "
       "VALUES(?1,'credits.save','f',?2,?3)",
       {uuid_n(350), kPlain, Db::kUser}, "invoice", kPlain, true},
      {"reversing a payment leaves the payment's fact as it was",
       "INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES(?1,?2,'r',?3)",
       {uuid_n(450), kPaid, Db::kUser}, "payment", kPaid, false},
      {"a reversal's labels are its payment's snapshot", "UPDATE payment_method_snapshots SET label_fr='x' WHERE payment_id=?1",
       {kReversed}, "payment_reversal", kReversal, true},
      {"a reversal's evidence is the reversed payment's audit row",
       "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES(?1,?3,'PAYMENT_REVERSED',?2)",
       {uuid_n(253), kReversed, Db::kUser}, "payment_reversal", kReversal, true},
      {"a payment's request record is evidence",
       "UPDATE financial_requests SET fingerprint='g' WHERE request_id=?1", {uuid_n(303)}, "payment", kPaid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case starts from a newly seeded database, so the changes do not add up.
    Db d;
    seed_every_kind(d);
    auto before = collect_financial_facts(d.db);
    ASSERT_TRUE(before);
    d.run(c.sql, c.params);
    auto after = collect_financial_facts(d.db);
    auto reference = reference_facts(d.db);
    auto ranges = collect_financial_facts_side_by_side(d.db, 3);
    ASSERT_TRUE(after);
    ASSERT_TRUE(reference);
    ASSERT_TRUE(ranges);
    // The readings must still agree with the reference as a whole, which also covers facts other
    // than the watched one.
    EXPECT_EQ(show(*after), show(*reference));
    EXPECT_EQ(show(*ranges), show(*reference));
    const Fact* a = find(*before, c.kind, c.id);
    const Fact* b = find(*after, c.kind, c.id);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->digest != b->digest, c.changes);
  }
}

TEST(FinancialFacts, DamagedRowsAnswerTheCodeTheRecordByRecordReadingMeetsFirst) {
  struct Case {
    const char* why;
    std::vector<std::string> sql;
    std::string code;
  };
  // The order of reading settles the cases with two faults. An invoice without id alone would give
  // RECOVERY_FINANCIAL_HISTORY_INVALID, but "credit" sorts before "invoice", so the credit note's
  // line at position 0.5 is met first and the answer is STORAGE_ERROR. The last case does the same
  // within payments: the table is read whole before the first id is looked at.
  const std::vector<Case> cases = {
      {"a validated document without a text id", {"UPDATE commercial_documents SET id=NULL WHERE kind='credit'"},
       "RECOVERY_FINANCIAL_HISTORY_INVALID"},
      {"a floating-point amount in a validated invoice's line",
       {"UPDATE commercial_document_lines SET position=1.5 WHERE document_id=(SELECT id FROM commercial_documents "
        "WHERE kind='invoice' AND source_devis_id IS NULL AND status='validated')"},
       "STORAGE_ERROR"},
      {"a floating-point value in a draft's line is never read", {"UPDATE commercial_document_lines SET position=1.5 WHERE "
                                                                  "document_id=(SELECT id FROM commercial_documents WHERE status='draft')"},
       ""},
      {"credit notes are read before invoices, whichever fault the invoices hold",
       {"UPDATE commercial_documents SET id=NULL WHERE kind='invoice' AND source_devis_id IS NULL",
        "UPDATE commercial_document_lines SET position=0.5 WHERE document_id=(SELECT id FROM commercial_documents "
        "WHERE kind='credit')"},
       "STORAGE_ERROR"},
      {"a reversal whose payment id is not a text", {"UPDATE payment_reversals SET payment_id=x'00'"},
       "RECOVERY_FINANCIAL_HISTORY_INVALID"},
      {"a payment without a text id", {"UPDATE payments SET id=NULL WHERE rowid=(SELECT min(rowid) FROM payments)"},
       "RECOVERY_FINANCIAL_HISTORY_INVALID"},
      {"a floating-point value in a later payment row fails the payments' reading first",
       {"UPDATE payments SET id=NULL WHERE rowid=(SELECT min(rowid) FROM payments)",
        "UPDATE payments SET amount_cents=0.5 WHERE rowid=(SELECT max(rowid) FROM payments)"},
       "STORAGE_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Db d;
    seed_every_kind(d);
    d.run("PRAGMA foreign_keys=OFF");
    d.run("PRAGMA ignore_check_constraints=ON");
    for (const auto& s : c.sql) d.run(s);
    auto bulk = collect_financial_facts(d.db);
    auto reference = reference_facts(d.db);
    EXPECT_EQ(code_of(bulk), c.code);
    EXPECT_EQ(code_of(reference), c.code);
    // With several ranges a later one may meet its fault first in time, yet the answer must still
    // be the fault that comes first in reading order.
    EXPECT_EQ(code_of(collect_financial_facts_side_by_side(d.db, 3)), c.code);
  }
}

// ---------------------------------------------------------------------------------------------

ChainEntry completed(const Fact& f, const std::string& stage = std::string(kStageFinancialCompleted)) {
  // Builds a chain entry around one fact: the sample event supplies the remaining fields, and its
  // stage and list of facts are replaced.
  ChainEntry e;
  e.event = testing::sample_financial(uuid_n(700));
  e.event.stage = stage;
  e.event.financial = {f};
  return e;
}

TEST(FinancialFacts, LedgerFactsAreTheCompletedOnesEachOnce) {
  Fact pay{"payment", uuid_n(2), std::nullopt, "recorded", "2025-01-01 00:00:00", std::string(64, 'a')};
  Fact inv = testing::sample_invoice_fact();
  Fact other_pay = pay;
  other_pay.id = uuid_n(1);
  // The first payment is prepared and completed, so it counts. The second is prepared and aborted,
  // so it does not. The invoice counts on its completed event alone and comes out first, since the
  // result is in fact order and not in chain order.
  std::vector<ChainEntry> chain{completed(pay, std::string(kStageFinancialPrepared)), completed(pay),
                                completed(other_pay, std::string(kStageFinancialPrepared)),
                                completed(other_pay, std::string(kStageFinancialAborted)), completed(inv)};
  auto facts = collect_ledger_facts(chain);
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->size(), 2u);
  EXPECT_EQ((*facts)[0].kind, "invoice");
  EXPECT_EQ((*facts)[1].id, pay.id);

  // The same kind and id completed a second time makes the chain invalid; here even the digest
  // differs.
  Fact again = pay;
  again.digest = std::string(64, 'b');
  chain.push_back(completed(again));
  EXPECT_EQ(code_of(collect_ledger_facts(chain)), "RECOVERY_CHAIN_INVALID");
}

TEST(FinancialFacts, HistoryCheckTellsUnreconciledFromConflicting) {
  Db d;
  seed_every_kind(d);
  auto facts = collect_financial_facts(d.db);
  ASSERT_TRUE(facts);
  // Compares ids only, which is enough because no two seeded facts share one.
  auto without = [&](const std::string& id) {
    std::vector<Fact> out;
    for (const auto& f : *facts) {
      if (f.id != id) out.push_back(f);
    }
    return out;
  };
  // In fact order, index 1 is the invoice made from the quotation and index 0 the credit note.
  auto altered = *facts;
  altered[1].digest = std::string(64, '0');
  auto extra = *facts;
  // The kind that sorts last is appended at the end, which keeps the list in the order the check
  // is given elsewhere.
  extra.push_back(Fact{"payment_reversal", uuid_n(998), std::nullopt, "reversed", std::nullopt, std::string(64, 'a')});
  auto time_gone = *facts;
  // The digest stays the same here, so this difference shows only if the check compares the time
  // as well.
  time_gone[0].state_time = std::nullopt;

  struct Case {
    const char* why;
    std::vector<Fact> ledger;
    std::string code;
  };
  // A ledger that merely lacks records is unreconciled. One that holds a record the database has
  // lost or has in another form is a conflict.
  const std::vector<Case> cases = {
      {"the ledger holds exactly the database's facts", *facts, ""},
      {"a validated invoice the ledger never completed", without(kPlain), "RECOVERY_FINANCIAL_HISTORY_UNRECONCILED"},
      {"no ledger fact at all for a database with history", {}, "RECOVERY_FINANCIAL_HISTORY_UNRECONCILED"},
      {"one record's evidence changed", altered, "RECOVERY_FINANCIAL_HISTORY_CONFLICT"},
      {"a completed record missing from the database", extra, "RECOVERY_FINANCIAL_HISTORY_CONFLICT"},
      {"a null time is not the stored time", time_gone, "RECOVERY_FINANCIAL_HISTORY_CONFLICT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(code_of(check_financial_history(d.db, c.ledger)), c.code);
  }

  Db empty;
  EXPECT_TRUE(check_financial_history(empty.db, {}));
  // The database has nothing to add here, but each of the ledger's records is missing from it, so
  // this is a conflict and not an unreconciled history.
  EXPECT_EQ(code_of(check_financial_history(empty.db, *facts)), "RECOVERY_FINANCIAL_HISTORY_CONFLICT");
}

TEST(FinancialFacts, ARestoredCopyMustHoldExactlyTheLiveFacts) {
  Db live;
  seed_every_kind(live);
  // Copied after the seed, so both files hold the same rows down to any time the schema filled in.
  Db staged(&live);
  EXPECT_TRUE(check_restore_facts(live.db, staged.db));
  // Even an added record is refused: the backup may not add history either.
  staged.payment(uuid_n(60), kPlain);
  EXPECT_EQ(code_of(check_restore_facts(live.db, staged.db)), "RESTORE_FINANCIAL_HISTORY_CONFLICT");
  // Adding the same payment to the live side makes the two equal again, which depends on the
  // helper stating the payment's creation time.
  live.payment(uuid_n(60), kPlain);
  EXPECT_TRUE(check_restore_facts(live.db, staged.db));
  // Both sides still have the same number of records. Only the digest of the credit note that owns
  // this line differs, and that is enough to refuse.
  staged.run("UPDATE commercial_document_lines SET unit='kg' WHERE id=?1", {uuid_n(121)});
  EXPECT_EQ(code_of(check_restore_facts(live.db, staged.db)), "RESTORE_FINANCIAL_HISTORY_CONFLICT");
}

// ---------------------------------------------------------------------------------------------
// The keyed form against the whole one over random changes, with the application's change log
// telling which rows changed.

bool keyed_by(const FactKeys& keys, const Fact& f) {
  // Mirrors the three sets of keys: a payment and a reversal each by their own id, and the
  // remaining kinds, invoice and credit, as documents.
  if (f.kind == "payment") return keys.payments.count(f.id) > 0;
  if (f.kind == "payment_reversal") return keys.reversals.count(f.id) > 0;
  return keys.documents.count(f.id) > 0;
}

TEST(FinancialFacts, TouchedKeysCoverEveryChangedFactAndTheKeyedFormMatchesTheWhole) {
  Db d;
  seed_every_kind(d);
  state::ChangeLog log;
  ASSERT_TRUE(log.attach(d.db));
  // Sets the starting point for the name "facts". The facts kept as previous belong to this same
  // moment, and the two have to move together from round to round.
  log.passed("facts");
  auto previous = collect_financial_facts(d.db);
  ASSERT_TRUE(previous);

  // A fixed seed and a plain modulo give the same numbers with every standard library, so a
  // failing round can be repeated; the results of the standard distributions are left to the
  // implementation. The braced parameter lists below evaluate from left to right, which keeps the
  // draws in order too.
  std::mt19937 rng(20260314);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // A small pool of ids, so changes keep meeting the same records.
  auto doc = [&] { return uuid_n(1 + pick(9)); };
  // Payments 6 and 7 come from the seed, while 26 and 46 do not exist until a change inserts them.
  // The document pool likewise runs from 1 to 9 although only 1 to 5 are documents, so some
  // changes meet nothing.
  auto pay = [&] { return uuid_n(std::array{6, 7, 26, 46}[static_cast<std::size_t>(pick(4))]); };
  int next = 1000;
  // Each of these three lists includes an entry that is no evidence for any fact:
  // INVOICE_CREDITED, INVOICE_PAYMENT and invoices.validate. Changed rows that move no digest are
  // thus mixed in.
  const char* document_actions[] = {"INVOICE_VALIDATED", "CREDIT_VALIDATED", "DOCUMENT_VALIDATED", "INVOICE_CREDITED"};
  const char* payment_actions[] = {"PAYMENT_RECORDED", "PAYMENT_REVERSED", "INVOICE_PAYMENT"};
  const char* operations[] = {"credits.save", "payments.record", "invoices.validate"};
  int made = 0;
  for (int round = 0; round < 150; ++round) {
    const int changes = 1 + pick(4);
    for (int k = 0; k < changes; ++k) {
      const std::string id = uuid_n(next++);
      bool ok = false;
      // The draw runs from 0 to 18. Audit rows have three numbers, 5, 16 and 17, and the default
      // takes 15 and 18, so both come up more often than the other changes.
      switch (pick(19)) {
        case 0: ok = d.try_run("UPDATE commercial_document_lines SET description=?2 WHERE document_id=?1", {doc(), id}); break;
        case 1: ok = d.try_run("INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,"
                               "unit,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,"
                               "total_cents) VALUES(?1,?2,?3,'n',1000,'u',1,0,0,1,0,1,0,1)",
                               {id, doc(), static_cast<std::int64_t>(next)});
          break;
        // The deleted row can no longer be asked which document it belonged to, yet the touched
        // keys must still include that document.
        case 2: ok = d.try_run("DELETE FROM commercial_document_lines WHERE rowid=(SELECT min(rowid) FROM "
                               "commercial_document_lines WHERE document_id=?1)",
                               {doc()});
          break;
        // Makes a fact vanish or appear. The validation time is left alone, so the seeded draft
        // becomes a validated invoice without one.
        case 3: ok = d.try_run("UPDATE commercial_documents SET status=CASE status WHEN 'validated' THEN 'draft' ELSE "
                               "'validated' END WHERE id=?1 AND kind<>'quotation'",
                               {doc()});
          break;
        case 4: ok = d.try_run("UPDATE commercial_documents SET notes=?2 WHERE id=?1", {doc(), id}); break;
        case 5:
        case 16:
        case 17: {
          const bool on_payment = pick(2);
          ok = d.try_run("INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES(?1,?2,?3,?4)",
                         {id, Db::kUser, std::string(on_payment ? payment_actions[pick(3)] : document_actions[pick(4)]),
                          on_payment ? pay() : doc()});
          break;
        }
        case 6: ok = d.try_run("INSERT INTO financial_requests(request_id,operation,fingerprint,entity_id,actor_id) "
                               "VALUES(?1,?2,'f',?3,?4)",
                               {id, std::string(operations[pick(3)]), pick(2) ? doc() : pay(), Db::kUser});
          break;
        case 7: {
          // The id is kept because a second draw could name another payment for the labels. About
          // half of the new payments get no labels at all, which the evidence shows as an empty
          // list.
          const std::string p = pay();
          ok = d.try_run("INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
                         "VALUES(?1,?2,'2025-04-01',700,'transfer',?3)",
                         {p, kPlain, Db::kUser});
          if (ok && pick(2)) d.try_run("INSERT INTO payment_method_snapshots VALUES(?1,'Virement','تحويل')", {p});
          break;
        }
        case 8: ok = d.try_run("UPDATE payments SET notes=?2 WHERE id=?1", {pay(), id}); break;
        case 9: ok = d.try_run("INSERT INTO payment_reversals(id,payment_id,reason,performed_by) VALUES(?1,?2,'r',?3)",
                               {id, pay(), Db::kUser});
          break;
        case 10: ok = d.try_run("UPDATE payment_method_snapshots SET label_ar=?2 WHERE payment_id=?1", {pay(), id}); break;
        // The new source is any id from the pool, the credit note itself included; the ones the
        // schema refuses are not made.
        case 11: ok = d.try_run("UPDATE commercial_documents SET source_invoice_id=?2 WHERE id=?1 AND kind='credit'",
                                {doc(), doc()});
          break;
        case 12: ok = d.try_run("DELETE FROM payment_reversals WHERE payment_id=?1", {pay()}); break;
        case 13: ok = d.try_run("DELETE FROM payment_method_snapshots WHERE payment_id=?1", {pay()}); break;
        // Moves the newest audit row to another record. Both the former and the new owner can lose
        // or gain evidence, so the keys have to cover the two.
        case 14: ok = d.try_run("UPDATE audit_logs SET entity_id=?2 WHERE rowid=(SELECT max(rowid) FROM audit_logs)",
                                {pick(2) ? doc() : pay()});
          break;
        default:
          // Sets the source when there is none and clears it otherwise, since a CASE without ELSE
          // gives NULL.
          ok = d.try_run("UPDATE commercial_documents SET source_devis_id=CASE WHEN source_devis_id IS NULL THEN ?2 END "
                         "WHERE id=?1 AND kind='invoice'",
                         {doc(), kQuote});
      }
      // Counts statements that were accepted, including those that matched no row.
      made += ok;
    }
    auto scope = log.scope_since("facts");
    ASSERT_TRUE(scope);
    auto keys = fact_keys_touched(d.db, *scope);
    ASSERT_TRUE(keys) << keys.error().code;
    auto whole = collect_financial_facts(d.db);
    auto keyed = collect_financial_facts_of(d.db, *keys);
    auto reference = reference_facts(d.db);
    ASSERT_TRUE(whole && keyed && reference);
    ASSERT_EQ(show(*whole), show(*reference)) << "round " << round;

    // The whole reading is split by the keys, and the previous round's facts are reduced to those
    // outside them.
    std::vector<Fact> restricted, untouched_now, untouched_before;
    for (const auto& f : *whole) (keyed_by(*keys, f) ? restricted : untouched_now).push_back(f);
    for (const auto& f : *previous) {
      if (!keyed_by(*keys, f)) untouched_before.push_back(f);
    }
    EXPECT_EQ(show(*keyed), show(restricted)) << "round " << round;
    // This is the check on the keys themselves: a fact that changed, appeared or vanished without
    // being named by them would make the two lists differ. The line above checks the keyed reading
    // on the named ones.
    EXPECT_EQ(show(untouched_now), show(untouched_before)) << "round " << round;

    // Moves the mark so that the next round is told its own changes only. Without keeping the new
    // facts as previous, the changes of this round would then look like ones the keys had missed.
    log.passed("facts");
    previous = std::move(whole);
  }
  // The rounds attempt between 150 and 600 changes. If nearly all were refused, the comparisons
  // above would pass without having tested much.
  EXPECT_GT(made, 100);
}

// The measure on a copy of the reference data: disabled, run by hand with
// QUILLANCE_FACTS_DB=<copy of quillance.db> --gtest_also_run_disabled_tests.
TEST(FinancialFacts, DISABLED_MeasureOnReferenceData) {
  const char* path = std::getenv("QUILLANCE_FACTS_DB");
  ASSERT_NE(path, nullptr);
  auto opened = core::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(opened);
  // Read as the program reads its file: through a memory map.
  ASSERT_TRUE(opened->exec("PRAGMA mmap_size=1073741824"));
  // The thread's processor time, best of five: the machine may be shared while this runs.
  auto cpu_ms = [] {
    timespec t{};
    // This clock counts the calling thread alone, so work done on other threads does not show in
    // the figures.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  auto time = [&](auto&& f) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const double t0 = cpu_ms();
      f();
      best = std::min(best, cpu_ms() - t0);
    }
    return best;
  };
  std::size_t n = 0;
  const double bulk = time([&] {
    auto r = collect_financial_facts(*opened);
    ASSERT_TRUE(r);
    n = r->size();
  });
  // The keyed form for one operation's records: an invoice and a payment.
  FactKeys one;
  auto all = collect_financial_facts(*opened);
  ASSERT_TRUE(all);
  for (const auto& f : *all) {
    // Takes the first invoice and the first payment in fact order, to stand for the records of a
    // single operation.
    if (f.kind == "invoice" && one.documents.empty()) one.documents.insert(f.id);
    if (f.kind == "payment" && one.payments.empty()) one.payments.insert(f.id);
  }
  const double keyed = time([&] { ASSERT_TRUE(collect_financial_facts_of(*opened, one)); });
  std::printf("keyed_one_invoice_one_payment_ms=%.3f\n", keyed);
  // Only the presence of the variable matters, whatever its value. It skips the record-by-record
  // reading, which runs several queries for each fact.
  if (std::getenv("QUILLANCE_FACTS_BULK_ONLY")) {
    std::printf("facts=%zu bulk_ms=%.2f\n", n, bulk);
    return;
  }
  const double literal = time([&] {
    auto r = reference_facts(*opened);
    ASSERT_TRUE(r);
  });
  // Both readings are made once more outside the timing, so that their facts can be compared on
  // the measured file.
  auto a = collect_financial_facts(*opened);
  auto b = reference_facts(*opened);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(show(*a), show(*b));
  std::printf("facts=%zu bulk_ms=%.2f record_by_record_ms=%.2f\n", n, bulk, literal);
}

}  // namespace
}  // namespace quillance::recovery::facts_test
