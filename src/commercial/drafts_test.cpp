/*
 * Exercises "documents.save" from the request to the stored rows, numbers, snapshots and audit
 * records, then the lookup that recognises delivery invoices. Each test that saves drafts builds
 * its own DocumentsFixture, and the expected numbers and row counts rely on that fresh start. A
 * save that should succeed goes through f.save, which hands back the reply; where the outcome code
 * matters, f.call is used and code_of turns its result into "OK" or the error code. Within a test
 * the order of steps matters, since later expectations build on the rows, settings and client
 * states left by earlier ones.
 */
#include <gtest/gtest.h>

#include "commercial/commercial.hpp"
#include "commercial/documents_fixture.hpp"

namespace quillance::commercial::testing {
namespace {

// Adds up both tables that hold counters, so a number consumed in either one shows as a change.
// sum() over an empty table gives NULL, which coalesce turns into 0.
std::int64_t counters(DocumentsFixture& f) {
  return f.count("SELECT coalesce(sum(last_value),0) FROM sequences") +
         f.count("SELECT coalesce(sum(last_value),0) FROM numbering_counters");
}

// Follows two quotations and one invoice through creation, then updates the invoice, to show what
// a creation sets and what an update leaves alone.
TEST(Drafts, NewDraftsTakeConsecutiveNumbersSnapshotsAndAuditRecords) {
  DocumentsFixture f;
  // The company row starts with a logo, a footer and a key the program does not know, so the
  // snapshot checked below can show which are replaced and which pass through.
  f.seed("UPDATE settings SET value=?1 WHERE key='company'",
         {R"({"name":"Atlas SARL","logo":"data:image/png;base64,AAAA","footer":"Merci","extra":1})"});
  json s = f.rows("SELECT value FROM settings WHERE key='commercial'")[0]["value"];
  json commercial = json::parse(s.get<std::string>());
  commercial["logo"] = false;
  commercial["footer"] = "Pied de page";
  f.set_commercial_settings(commercial);

  json args = DocumentsFixture::draft("quotation");
  args["notes"] = "  notes kept as sent  ";
  args["due_date"] = "2025-03-14";  // a validity date equal to the date is accepted
  const json first = f.save(args);
  const json second = f.save(DocumentsFixture::draft("quotation"));
  EXPECT_EQ(first["document"]["number"], "DEV-2025-0001");
  // The second quotation takes the next number of the same year: allocation happens inside the
  // save, so the first commit is what the second one counts from.
  EXPECT_EQ(second["document"]["number"], "DEV-2025-0002");
  // A quotation answers its DocumentView.
  EXPECT_EQ(first.size(), 4u);
  EXPECT_EQ(first["document"]["status"], "draft");
  EXPECT_EQ(first["document"]["notes"], "  notes kept as sent  ");
  EXPECT_EQ(first["totals"]["total_cents"], 24000);
  EXPECT_EQ(first["lines"][0]["position"], 0);
  EXPECT_EQ(json::parse(first["document"]["client_snapshot"].get<std::string>())["name"], "Client One");
  // The company snapshot takes the print options: no logo, the commercial footer; unknown keys stay.
  EXPECT_EQ(json::parse(first["document"]["company_snapshot"].get<std::string>()),
            json::parse(R"({"name":"Atlas SARL","logo":"","footer":"Pied de page","extra":1})"));
  // Counted before any invoice is saved, because save_document writes DOCUMENT_SAVED for invoices
  // too and the count would no longer be 2.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='DOCUMENT_SAVED' AND entity_type='' AND context='{}'"), 2);

  // An invoice answers its DocumentDetail and writes its own record, with a context.
  const json invoice = f.save(DocumentsFixture::draft("invoice", "2025-06-30"));
  const std::string id = invoice["document"]["id"];
  // Invoices count in their own series: two quotations already exist, yet the first invoice gets
  // 0001.
  EXPECT_EQ(invoice["document"]["number"], "FAC-2025-0001");
  EXPECT_EQ(invoice["financial"]["display_status"], "draft");
  EXPECT_EQ(invoice["timeline"].size(), 2u);
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='INVOICE_CREATED' AND entity_type='invoice' AND "
                    "entity_id=?1 AND context='{}'",
                    {id}),
            1);
  // The update moves the date back from June to January but stays in 2025, so the number
  // FAC-2025-0001 still fits it.
  json update = DocumentsFixture::draft("invoice", "2025-01-02");
  update["id"] = id;
  const json updated = f.save(update);
  EXPECT_EQ(updated["document"]["number"], "FAC-2025-0001");  // the number never changes
  EXPECT_EQ(updated["document"]["date"], "2025-01-02");
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='INVOICE_DRAFT_UPDATED' AND entity_id=?1", {id}), 1);
}

// Runs each refusal against the same database and checks only afterwards that nothing moved, then
// accepts the values that sit exactly on the limits.
TEST(Drafts, RefusalsLeaveNoDocumentAndConsumeNoNumber) {
  DocumentsFixture f;
  f.seed_client("archived", "Archived", false);
  f.seed_item("old", false);
  f.seed_item("live");
  // Takes args by value, so each case changes its own copy and q stays a valid draft for the next
  // one.
  auto with = [](json args, const std::string& key, json value) {
    args[key] = std::move(value);
    return args;
  };
  // Building the array from a vector keeps a single line an array of one element.
  auto lines = [](std::vector<json> l) { return json(std::move(l)); };
  const json q = DocumentsFixture::draft("quotation");
  json item_line = line_json();
  item_line["item_id"] = "old";
  // An empty id is still a present id: it is looked up among the active items and finds none,
  // unlike a line without an item.
  json empty_item = line_json();
  empty_item["item_id"] = "";
  json many = json::array();
  // One more than kMaxLines, the smallest count that is refused.
  for (int i = 0; i < 501; ++i) many.push_back(line_json());
  // Read here while the settings are untouched; it is altered and stored only at the end, since a
  // broken numbering rule would refuse the accepted creations before it.
  json bad_numbering = json::parse(f.rows("SELECT value FROM settings WHERE key='commercial'")[0]["value"].get<std::string>());
  struct Case {
    json args;
    const char* code;
    const char* why;
  };
  // Each case breaks one rule of a valid draft. Field and client checks stop before a number is
  // allocated, but the line checks run after it, so those cases prove that leaving without a
  // commit gives the number back. In the three-line total, 400,000,000,000 twice plus
  // 200,000,000,001 makes 1,000,000,000,001, and the first two lines are already inserted when the
  // third is refused. The single line is 10^12 before tax and passes the limit once 20 % is added.
  const Case cases[] = {
      {with(q, "due_date", "2025-03-13"), "INVALID_DUE_DATE", "a validity date before the date"},
      {with(q, "due_date", ""), "INVALID_DATE", "an empty due date is no date"},
      {with(q, "date", "2025-02-29"), "INVALID_DATE", "not a day of 2025"},
      {with(q, "notes", std::string(2001, 'n')), "INVALID_INPUT", "notes over 2000 bytes"},
      {with(q, "conditions", [] {
         std::string s;
         for (int i = 0; i < 1001; ++i) s += "\xd8\xa8";  // 1001 Arabic letters: 2002 bytes
         return s;
       }()),
       "INVALID_INPUT", "the limit counts bytes"},
      {with(q, "kind", "credit"), "INVALID_INPUT", "credit notes are not drafted here"},
      {with(q, "kind", " invoice"), "INVALID_INPUT", "an invoice kind with a blank takes the domain road and is refused"},
      {with(q, "kind", "order"), "INVALID_INPUT", "no such kind"},
      {with(q, "kind", 7), "INVALID_INPUT", "a kind that is no text"},
      {with(q, "client_id", "archived"), "INACTIVE_REFERENCE", "an archived client"},
      {with(q, "client_id", "nobody"), "INACTIVE_REFERENCE", "an unknown client"},
      {with(q, "lines", json::array()), "INVALID_INPUT", "no line"},
      {with(q, "lines", many), "INVALID_INPUT", "501 lines"},
      {with(q, "lines", lines({item_line})), "INACTIVE_REFERENCE", "an archived catalogue item"},
      {with(q, "lines", lines({empty_item})), "INACTIVE_REFERENCE", "an empty item id names no item"},
      {with(q, "lines", lines({line_json(" \n ")})), "INVALID_INPUT", "a blank description"},
      {with(q, "lines", lines({line_json("a", 1000, 400'000'000'000, 0, 0), line_json("b", 1000, 400'000'000'000, 0, 0),
                               line_json("c", 1000, 200'000'000'001, 0, 0)})),
       "AMOUNT_LIMIT", "one cent over 10^12 on the document total"},
      {with(q, "lines", lines({line_json("a", 1000, 1'000'000'000'000, 0, 2000)})), "AMOUNT_LIMIT", "one line over"},
      {with(q, "notes", nullptr), "INVALID_INPUT", "not a Document"},
      {with(with(q, "kind", "invoice"), "lines", many), "INVALID_INPUT", "501 lines on the invoice road too"},
  };
  const std::int64_t before = counters(f);
  for (const auto& c : cases) {
    auto r = f.call("documents.save", c.args, f.admin);
    EXPECT_EQ(code_of(r), c.code) << c.why;
  }
  // The unchanged sum shows that the rollback covers the counters as well as the document and its
  // lines.
  EXPECT_EQ(counters(f), before);
  EXPECT_EQ(f.count("SELECT count(*) FROM commercial_documents"), 0);
  EXPECT_EQ(f.audit_count(), 0);

  // The borders themselves are accepted: 10^12 exactly, 500 lines, notes of 2000 bytes.
  json five_hundred = many;
  // Indexes run from 0 to 500, so this drops the last line and leaves exactly 500.
  five_hundred.erase(500);
  EXPECT_EQ(code_of(f.call("documents.save", with(q, "lines", five_hundred), f.admin)), "OK");
  EXPECT_EQ(code_of(f.call("documents.save",
                           with(q, "lines", lines({line_json("a", 1000, 400'000'000'000, 0, 0), line_json("b", 1000, 400'000'000'000, 0, 0),
                                                   line_json("c", 1000, 200'000'000'000, 0, 0)})),
                           f.admin)),
            "OK");
  json live = line_json();
  live["item_id"] = "live";
  EXPECT_EQ(code_of(f.call("documents.save", with(with(q, "notes", std::string(2000, 'n')), "lines", lines({live})), f.admin)),
            "OK");

  // A rule that cannot number refuses the creation.
  bad_numbering["numbering"]["quotation"]["digits"] = "4";
  // The digits setting now holds the text "4", which is refused although it reads as a number.
  // Only a creation can meet this error, because an update allocates no number.
  f.set_commercial_settings(bad_numbering);
  EXPECT_EQ(code_of(f.call("documents.save", q, f.admin)), "INVALID_NUMBERING");
}

// Each session holds a single permission, so a FORBIDDEN or a later code tells which permission
// the save asked for.
TEST(Drafts, PermissionsFollowTheRoad) {
  DocumentsFixture f;
  const std::string quoter = f.sign_in_with({"quotations.manage"});
  const std::string invoicer = f.sign_in_with({"invoices.manage"});
  const std::string crediter = f.sign_in_with({"credits.manage"});
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft("quotation"), quoter)), "OK");
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft("invoice"), quoter)), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft("invoice"), invoicer)), "OK");
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft("quotation"), invoicer)), "FORBIDDEN");
  // "credit" needs its manage permission and is then refused by the save.
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft("credit"), quoter)), "FORBIDDEN");
  // Getting past the permission check is what reveals the second refusal: check_document_fields
  // accepts only "quotation" and "invoice".
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft("credit"), crediter)), "INVALID_INPUT");
  // A kind with blanks around "invoice" is checked as invoices and refused by the save.
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft(" invoice "), quoter)), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft(" invoice "), invoicer)), "INVALID_INPUT");
  EXPECT_EQ(code_of(f.call("documents.save", DocumentsFixture::draft("quotation"))), "UNAUTHORIZED");
  // A permission check does not read the lines: an invalid draft of a forbidden kind is forbidden.
  EXPECT_EQ(code_of(f.call("documents.save", {{"kind", "invoice"}}, quoter)), "FORBIDDEN");
  // The same incomplete request gets past the permission here and then fails to decode as a
  // Document.
  EXPECT_EQ(code_of(f.call("documents.save", {{"kind", "invoice"}}, invoicer)), "INVALID_INPUT");
}

TEST(Drafts, UpdatesReplaceTheWholeDraftWithinItsYear) {
  DocumentsFixture f;
  // The last day of the year is chosen so that the next day, 2026-01-01, already falls outside the
  // number's year.
  json args = DocumentsFixture::draft("quotation", "2025-12-31",
                                      json::array({line_json("first"), line_json("second"), line_json("third")}));
  const json created = f.save(args);
  const std::string id = created["document"]["id"];
  const std::string number = created["document"]["number"];

  // The id turns the same arguments from a creation into an update of that draft.
  args["id"] = id;
  args["lines"] = json::array({line_json("third"), line_json("first")});
  args["client_id"] = "c2";
  // Renamed before the save, so the new name in the snapshot proves it was read at this save.
  f.seed("UPDATE clients SET name='Client Two renamed' WHERE id='c2'");
  const json saved = f.save(args);
  ASSERT_EQ(saved["lines"].size(), 2u);
  EXPECT_EQ(saved["lines"][0]["description"], "third");
  // Positions restart at 0 because the old lines are deleted and the sent ones inserted in the
  // order received.
  EXPECT_EQ(saved["lines"][0]["position"], 0);
  EXPECT_EQ(saved["lines"][1]["description"], "first");
  EXPECT_EQ(saved["lines"][1]["position"], 1);
  for (const auto& line : saved["lines"]) {
    for (const auto& old : created["lines"]) EXPECT_NE(line["id"], old["id"]);  // new line ids at every save
  }
  EXPECT_EQ(json::parse(saved["document"]["client_snapshot"].get<std::string>())["name"], "Client Two renamed");
  EXPECT_EQ(saved["document"]["number"], number);

  struct Case {
    json args;
    const char* code;
    const char* why;
  };
  // Captures args by reference and copies it at each call, so every variation starts from the
  // current update and leaves args itself intact.
  auto changed = [&](const std::string& key, json value) {
    json a = args;
    a[key] = std::move(value);
    return a;
  };
  f.seed_client("gone", "Gone");
  const Case cases[] = {
      {changed("date", "2026-01-01"), "YEAR_MISMATCH", "the number's year holds the date"},
      {changed("id", "no-such-document"), "STORAGE_ERROR", "an unknown id reads as a storage failure"},
      {changed("kind", "invoice"), "IMMUTABLE_RECORD", "the stored kind must be the one sent"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(f.call("documents.save", c.args, f.admin)), c.code) << c.why;
  // This date is the one the final check expects. The saves refused after it send 2025-12-31, so a
  // stored 2025-01-02 shows that none of them wrote.
  EXPECT_EQ(f.save(changed("date", "2025-01-02"))["document"]["number"], number);
  // A client archived since the last save refuses the next one.
  f.seed("UPDATE clients SET active=0 WHERE id='c2'");
  EXPECT_EQ(code_of(f.call("documents.save", args, f.admin)), "INACTIVE_REFERENCE");
  // The client must be active again: its check comes before the one on the status, so
  // INACTIVE_REFERENCE would otherwise hide the IMMUTABLE_RECORD expected below.
  f.seed("UPDATE clients SET active=1 WHERE id='c2'");

  // A sent quotation is frozen.
  ASSERT_TRUE(f.call("quotations.transition", {{"id", id}, {"status", "sent"}}, f.admin));
  EXPECT_EQ(code_of(f.call("documents.save", args, f.admin)), "IMMUTABLE_RECORD");
  // Nothing of the refused saves remains.
  EXPECT_EQ(f.count("SELECT count(*) FROM commercial_document_lines WHERE document_id=?1", {id}), 2);
  EXPECT_EQ(f.rows("SELECT date FROM commercial_documents WHERE id=?1", {id})[0]["date"], "2025-01-02");
}

TEST(Drafts, ADraftInvoiceFromAQuotationKeepsItsClientAndSnapshots) {
  DocumentsFixture f;
  const std::string quotation = f.quotation_in("accepted");
  auto converted = f.call("quotations.convert", {{"id", quotation}}, f.admin);
  ASSERT_TRUE(converted) << code_of(converted);
  const json invoice = (*converted)["document"];
  const std::string id = invoice["id"];

  // Client and company both change after the conversion, so a snapshot taken afresh would differ
  // from the one the invoice carries.
  f.seed("UPDATE clients SET name='Renamed since' WHERE id='c1'");
  f.seed("UPDATE settings SET value='{\"name\":\"New company name\"}' WHERE key='company'");
  json args = DocumentsFixture::draft("invoice", invoice["date"], json::array({line_json("changed")}));
  args["id"] = id;
  const json saved = f.save(args);
  EXPECT_EQ(saved["document"]["client_snapshot"], invoice["client_snapshot"]);
  EXPECT_EQ(saved["document"]["company_snapshot"], invoice["company_snapshot"]);
  EXPECT_EQ(saved["lines"][0]["description"], "changed");

  args["client_id"] = "c2";
  // The client sent is compared with the stored one before the snapshots are kept, so a converted
  // invoice cannot move to another client.
  EXPECT_EQ(code_of(f.call("documents.save", args, f.admin)), "INVALID_SOURCE");
  // A direct draft invoice may change its client.
  json direct = DocumentsFixture::draft("invoice");
  // The right side is evaluated first, so save_id creates the invoice from a draft without an id,
  // and the id is added for the update.
  direct["id"] = f.save_id(direct);
  direct["client_id"] = "c2";
  EXPECT_EQ(f.save(direct)["document"]["client_id"], "c2");
}

TEST(Drafts, DeliveryInvoicesAreFoundFromSchemaVersionEight) {
  // A bare in-memory database lets the test set the schema version by hand and leave the batches
  // table out.
  auto db = core::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE product_identity(schema_version INTEGER);INSERT INTO product_identity VALUES(7);"));
  // Below version 8 the batches table does not even exist: the answer is false without asking it.
  auto before = is_delivery_invoice(*db, "inv");
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  ASSERT_TRUE(db->exec("UPDATE product_identity SET schema_version=8;CREATE TABLE invoice_delivery_batches(invoice_id TEXT);"
                       "INSERT INTO invoice_delivery_batches VALUES('inv');"));
  auto batched = is_delivery_invoice(*db, "inv");
  ASSERT_TRUE(batched);
  EXPECT_TRUE(*batched);
  // With the table in place, an id that has no row in it still answers false rather than an error.
  auto other = is_delivery_invoice(*db, "quote");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
}

}  // namespace
}  // namespace quillance::commercial::testing
