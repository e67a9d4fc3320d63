// The schema's guards of invoicing from delivery notes, which refuse a broken write whoever
// attempts it. One scene is built through the operations; every case then runs its statements
// inside a savepoint that is rolled back, so the cases do not see each other.
#include <gtest/gtest.h>

#include <functional>

#include "core/audit.hpp"
#include "core/line_amounts.hpp"
#include "database/migrations.hpp"
#include "delivery_invoices/test_fixture.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// Sends hand-written SQL to the tables that tie invoices to delivery notes and compares the
// outcome, OK or a refusal code, with the expected text. The scene supplies a confirmed order, a
// draft order, three notes and a batch reserved at revision 2, and its helpers write the rows
// around the statement under test. The cases follow a batch through insertion, release,
// reservation, linking, locking, reversal, validation and rounding. The second test takes the
// schema back to version 9, runs the tenth migration script and checks that earlier batches still
// work beside a new one.
constexpr const char* kValidatedAt = "2027-01-21 10:00:00";

// Members are filled in dependency order: the order first, then notes that deliver from it, then a
// batch over the first note. The cases change rows only, never these members, so the ids held here
// are right again after each rollback.
struct Scene {
  Fixture f;
  Order order, draft_order;
  std::string n1, n2, n3;
  Assembled reserved;  // over n1

  Scene() {
    // The first line's discount falls on a half cent: 1000 bp of 1235 cents is 123.5. A batch that
    // prices one unit alone and a batch that shares a cumulative amount can therefore differ on
    // it.
    order = f.confirmed_order({{10000, 1235, 1000, 2000, "Ciment"}, {10000, 500, 0, 2000, "Sable"}});
    // The three notes together take 2000 of the first line's 10000 and 1500 of the second's, so
    // the order keeps room for the further note the migration test adds.
    n1 = f.confirmed_note(order, {{0, 1000}});
    n2 = f.confirmed_note(order, {{0, 1000}, {1, 1000}});
    n3 = f.confirmed_note(order, {{1, 500}});
    // Assembling leaves a batch at revision 1 and reserving brings it to 2. That is why the cases
    // below write revision 3 in their first update of this batch.
    reserved = f.assemble({n1});
    // The draft goes through orders.create and is never confirmed, so a batch over it is refused
    // for the state of its order.
    json drafted = f.call_ok("orders.create", {{"request_id", core::new_id()},
                                               {"client_id", f.client_id},
                                               {"date", "2027-01-10"},
                                               {"lines", json::array({{{"item_type", "descriptive"},
                                                                       {"description", "Gravier"},
                                                                       {"unit", "u"},
                                                                       {"quantity_milli", 1000},
                                                                       {"price_cents", 100},
                                                                       {"discount_bp", 0},
                                                                       {"tax_bp", 2000}}})}});
    draft_order.id = drafted["order"]["id"].get<std::string>();
  }

  // Returns the outcome as text instead of failing the test, because a refusal is often the
  // expected result. The same call also serves for the preparing statements, whose outcome is then
  // dropped.
  std::string run(std::string_view sql, const std::vector<core::SqlValue>& params = {}) {
    return raw_outcome(f.db(), sql, params);
  }
  // A draft invoice with the order's client and snapshots (the company snapshot as given).
  std::string invoice_of(const std::string& order_id, const char* company_suffix = "") {
    // The first eight characters of the fresh id also go into the number, so several invoices made
    // in one case get different numbers.
    const std::string id = core::new_id();
    // Both snapshots are copied inside SQL from the order row, so they match it to the character.
    // The suffix is appended to the company snapshot alone: an empty one leaves the copy exact, a
    // single space makes it differ.
    run("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
        "SELECT ?1,'invoice',?2,client_id,client_snapshot,company_snapshot||?3,'2027-01-20',?4 FROM sales_orders "
        "WHERE id=?5",
        {id, "FAC-T-" + id.substr(0, 8), std::string(company_suffix), f.admin_id, order_id});
    return id;
  }
  // The defaults are the values of a batch the schema accepts, so a case passes only the one it
  // wants wrong. The new id is not returned; a case that needs to link to the batch writes its own
  // insert.
  std::string insert_batch(const std::string& invoice, const std::string& order_id, const char* state = "assembling",
                           std::int64_t revision = 1) {
    // The digest is just 64 letters. The well-formed case gets OK with it, so the insertion does
    // not compare it with the notes. ?7 fills both transition_by and created_by.
    return run("INSERT INTO invoice_delivery_batches(id,invoice_id,order_id,state,revision,source_digest,transition_by,"
               "created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?7)",
               {core::new_id(), invoice, order_id, std::string(state), revision, std::string(64, 'a'), f.admin_id});
  }
  // The set text is pasted into the statement and ?1 is already the batch id, so it must hold
  // literal values and no parameters. The caller writes the next revision itself, which lets a
  // case write a wrong one.
  std::string update_batch(const Assembled& a, std::string_view set) {
    return run("UPDATE invoice_delivery_batches SET " + std::string(set) + " WHERE id=?1", {a.batch_id});
  }
  // The request row and the two audit rows a validation needs, under this request id.
  void validation_records(const Assembled& a, const std::string& request_id, const std::string& audit_request_id) {
    // The insert names no columns, so its six values must stay in the order of the table's
    // columns.
    run("INSERT INTO financial_requests VALUES(?1,'delivery_invoices.validate',?2,?3,?4,CURRENT_TIMESTAMP)",
        {request_id, std::string(64, 'f'), a.invoice_id, f.admin_id});
    // The audit rows take their own request id. Given the same id as the request row they complete
    // the set; given another one they leave the validation without matching audit rows.
    for (const char* action : {"INVOICE_VALIDATED", "DELIVERY_INVOICE_VALIDATED"}) {
      EXPECT_TRUE(core::write_audit_with_context(f.db(), f.admin_id, action, "invoice", a.invoice_id,
                                                 json{{"request_id", audit_request_id}}));
    }
  }
  // Copies the digest the batch holds now, so a refusal comes from the revision, the batch's state
  // or the request and audit rows, and not from a stale digest. The order is the scene's confirmed
  // one, so the batch must be over that order.
  std::string insert_validation(const Assembled& a, const std::string& request_id, std::int64_t from_revision) {
    const json batch = f.rows("SELECT source_digest FROM invoice_delivery_batches WHERE id=?1", {a.batch_id})[0];
    return run("INSERT INTO delivery_invoice_validations(invoice_id,batch_id,order_id,request_id,actor_id,"
               "from_revision,source_digest,validated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
               {a.invoice_id, a.batch_id, order.id, request_id, f.admin_id, from_revision,
                batch["source_digest"].get<std::string>(), std::string(kValidatedAt)});
  }
  // Counts the notes the batch holds at present: one for the scene's batch while it is reserved,
  // none once it is released.
  std::int64_t claims_of(const Assembled& a) {
    return f.count("SELECT count(*) FROM active_delivery_claims WHERE batch_id=?1", {a.batch_id});
  }
};

TEST(SchemaTriggers, EveryGuardRefusesWhatItMust) {
  Scene scene;
  // The reversal is written straight into its table, past the operation, so that the schema alone
  // answers. Its id is 32 hexadecimal digits made from 16 random bytes.
  const std::string reverse_sql =
      "INSERT INTO delivery_reversals(id,delivery_id,reason,actor_id) VALUES(lower(hex(randomblob(16))),?1,'Retour',?2)";
  struct Case {
    const char* why;
    // A case with several steps joins their outcomes with slashes, as in OK/DELIVERY_UNAVAILABLE,
    // so one expected text covers the whole sequence.
    std::function<std::string(Scene&)> act;  // the outcome of the statement under test
    const char* expected;
  };
  const Case cases[] = {
      {"a batch cannot start reserved",
       [](Scene& s) { return s.insert_batch(s.invoice_of(s.order.id), s.order.id, "reserved"); }, "INVALID_SOURCE"},
      {"a batch starts at revision 1",
       [](Scene& s) { return s.insert_batch(s.invoice_of(s.order.id), s.order.id, "assembling", 2); },
       "INVALID_SOURCE"},
      {"the invoice's company snapshot differs from the order's by one character",
       [](Scene& s) { return s.insert_batch(s.invoice_of(s.order.id, " "), s.order.id); }, "INVALID_SOURCE"},
      {"the order is still a draft",
       [](Scene& s) { return s.insert_batch(s.invoice_of(s.draft_order.id), s.draft_order.id); }, "INVALID_SOURCE"},
      {"a well-formed batch is accepted",
       [](Scene& s) { return s.insert_batch(s.invoice_of(s.order.id), s.order.id); }, "OK"},
      {"a release needs a reason that is not blank",
       [](Scene& s) { return s.update_batch(s.reserved, "state='released',revision=3,reason='   '"); },
       "INVALID_TRANSITION"},
      {"a release with the reason x frees every claim",
       [](Scene& s) {
         // Folds the count of claims into the outcome: if one is left, the prefix makes the text
         // differ from OK even though the update itself was accepted.
         const std::string r = s.update_batch(s.reserved, "state='released',revision=3,reason='x'");
         return r == "OK" && s.claims_of(s.reserved) == 0 ? r : "claims left: " + r;
       },
       "OK"},
      {"the revision rises by exactly one",
       [](Scene& s) { return s.update_batch(s.reserved, "state='released',revision=4,reason='x'"); },
       "INVALID_TRANSITION"},
      {"the source digest never changes",
       [](Scene& s) {
         // Apart from the digest this is the release accepted above, so the digest is the only
         // reason left for the refusal.
         return s.update_batch(s.reserved, "state='released',revision=3,reason='x',source_digest='" +
                                               std::string(64, 'b') + "'");
       },
       "INVALID_TRANSITION"},
      {"released never goes to validated",
       [](Scene& s) {
         // The release takes revision 3, so the next update rightly writes 4 and only the step
         // from released to validated is wrong.
         s.update_batch(s.reserved, "state='released',revision=3,reason='x'");
         return s.update_batch(s.reserved, "state='validated',revision=4");
       },
       "INVALID_TRANSITION"},
      {"a batch at the largest revision refuses every update",
       [](Scene& s) {
         // Only a damaged file gets there: the guard is set aside to write the revision, then put back.
         const std::string sql =
             s.f.rows("SELECT sql FROM sqlite_master WHERE name='idb_update'")[0]["sql"].get<std::string>();
         // The text of the trigger was read before this point because its row leaves sqlite_master
         // when it is dropped.
         s.update_batch(s.reserved, "state='released',revision=3,reason='x'");
         s.run("DROP TRIGGER idb_update");
         // This is the largest 64-bit signed integer. No integer revision lies one above it, so
         // the rule that the revision rises by exactly one can no longer be met.
         s.update_batch(s.reserved, "revision=9223372036854775807");
         // Runs the stored CREATE TRIGGER text, so the last update meets the very guard of the
         // schema and not a copy written in the test.
         s.run(sql);
         return s.update_batch(s.reserved, "reason='y'");
       },
       "INVALID_TRANSITION"},
      {"once the holder is released the other batch reserves and claims each note",
       [](Scene& s) {
         // Frees n1 so that a second batch can be assembled over n1 and n3. It stays at revision
         // 1, since false leaves it unreserved.
         s.update_batch(s.reserved, "state='released',revision=3,reason='x'");
         const Assembled other = s.f.assemble({s.n1, s.n3}, false);
         s.update_batch(s.reserved, "state='reserved',revision=4");  // taken back first
         // Refused because n1 is claimed again by the first batch, although n3 is free: one note
         // that is taken stops the whole reservation.
         const std::string refused = s.update_batch(other, "state='reserved',revision=2");
         s.update_batch(s.reserved, "state='released',revision=5,reason='x'");
         // Revision 2 is right a second time because the refused attempt left the batch at 1. Both
         // notes are then claimed, hence the 2 at the end of the expected text.
         const std::string accepted = s.update_batch(other, "state='reserved',revision=2");
         return refused + "/" + accepted + "/" + std::to_string(s.claims_of(other));
       },
       "DELIVERY_UNAVAILABLE/OK/2"},
      {"an invoice line more than the batch has line links",
       [](Scene& s) {
         // n3 delivers a single line, so the invoice starts with one line and one line link; the
         // insert below makes it two lines against one link.
         const Assembled a = s.f.assemble({s.n3}, false);
         // With its own allocation, so that only the count of line links is wrong.
         const std::string extra = core::new_id();
         // The amounts are all zero, so the extra line leaves the invoice's sums as they were.
         // Position 99 keeps it clear of the existing lines. The insert has to come before the
         // reservation, after which the invoice is locked.
         s.run("INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,"
               "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
               "VALUES(?1,?2,99,'Extra',1000,'u',0,0,0,0,0,0,0,0)",
               {extra, a.invoice_id});
         // Without this row the reservation could be refused with ROUNDING_CONFLICT, as in the
         // last case, and the test would not show which guard answered.
         s.run("INSERT INTO delivery_rounding_allocations VALUES(?1,?2,?3)",
               {extra, a.invoice_id, zero_amounts().dump()});
         return s.update_batch(a, "state='reserved',revision=2");
       },
       "DELIVERY_UNAVAILABLE"},
      {"a link into a batch that left assembling",
       [](Scene& s) {
         // n3 is a confirmed note of the same order and no batch claims it, so the state of the
         // receiving batch is what stands in the way.
         return s.run("INSERT INTO invoice_delivery_links VALUES(?1,?2,?3,?4,1)",
                      {s.reserved.batch_id, s.reserved.invoice_id, s.order.id, s.n3});
       },
       "IMMUTABLE_RECORD"},
      {"a line link into a batch that left assembling",
       [](Scene& s) {
         const json l = s.f.rows("SELECT id,order_line_id FROM delivery_note_lines WHERE delivery_id=?1", {s.n1})[0];
         return s.run("INSERT INTO invoice_delivery_line_links VALUES(?1,?2,?3,?4,?5,?6,?7)",
                      {s.reserved.batch_id, s.reserved.invoice_id, s.order.id, s.n1, l["id"].get<std::string>(),
                       l["order_line_id"].get<std::string>(), core::new_id()});
       },
       "INVALID_SOURCE"},
      {"a line link whose invoice line has another unit than the order line",
       [](Scene& s) {
         // A fresh batch over n2 whose line for the sand says 'kg' where the order says 'u'.
         const std::string invoice = s.invoice_of(s.order.id);
         // The batch and line ids are chosen here because the later inserts refer to them, which
         // insert_batch does not allow.
         const std::string batch = core::new_id();
         const std::string line = core::new_id();
         // The line goes in before the batch, while the invoice is still an ordinary draft.
         s.run("INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,"
               "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
               "VALUES(?1,?2,0,'Sable',1000,'kg',500,0,2000,5,0,5,1,6)",
               {line, invoice});
         // The batch stays in assembling, the state in which links may still be added; otherwise
         // the refusal would say nothing about the unit.
         s.run("INSERT INTO invoice_delivery_batches(id,invoice_id,order_id,state,revision,source_digest,"
               "transition_by,created_by) VALUES(?1,?2,?3,'assembling',1,?4,?5,?5)",
               {batch, invoice, s.order.id, std::string(64, 'a'), s.f.admin_id});
         s.run("INSERT INTO invoice_delivery_links VALUES(?1,?2,?3,?4,0)", {batch, invoice, s.order.id, s.n2});
         // n2 delivers both order lines, so the query also names the order line: index 1 is the
         // sand, which the invoice line above describes.
         const json l = s.f.rows("SELECT id,order_line_id FROM delivery_note_lines WHERE delivery_id=?1 AND "
                                 "order_line_id=?2",
                                 {s.n2, s.order.lines[1]})[0];
         return s.run("INSERT INTO invoice_delivery_line_links VALUES(?1,?2,?3,?4,?5,?6,?7)",
                      {batch, invoice, s.order.id, s.n2, l["id"].get<std::string>(),
                       l["order_line_id"].get<std::string>(), line});
       },
       "INVALID_SOURCE"},
      {"no line is added to the invoice of a reserved batch",
       [](Scene& s) {
         return s.run("INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,"
                      "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
                      "VALUES(?1,?2,99,'Extra',1000,'u',0,0,0,0,0,0,0,0)",
                      {core::new_id(), s.reserved.invoice_id});
       },
       "DELIVERY_INVOICE_LOCKED"},
      {"nor to the invoice of a released one",
       [](Scene& s) {
         // The release frees the claims but does not unlock the invoice, so the same insert gets
         // the same refusal as for the reserved batch.
         s.update_batch(s.reserved, "state='released',revision=3,reason='x'");
         return s.run("INSERT INTO commercial_document_lines(id,document_id,position,description,quantity_milli,unit,"
                      "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
                      "VALUES(?1,?2,99,'Extra',1000,'u',0,0,0,0,0,0,0,0)",
                      {core::new_id(), s.reserved.invoice_id});
       },
       "DELIVERY_INVOICE_LOCKED"},
      {"the draft invoice's notes are frozen",
       [](Scene& s) {
         return s.run("UPDATE commercial_documents SET notes='Autre' WHERE id=?1", {s.reserved.invoice_id});
       },
       "DELIVERY_INVOICE_LOCKED"},
      {"a claim of a reserved batch stays",
       [](Scene& s) { return s.run("DELETE FROM active_delivery_claims WHERE delivery_id=?1", {s.n1}); },
       "IMMUTABLE_RECORD"},
      {"a claimed note cannot be reversed",
       [reverse_sql](Scene& s) { return s.run(reverse_sql, {s.n1, s.f.admin_id}); }, "DELIVERY_CLAIMED"},
      {"a released note can, and its batch can then never be reserved again",
       [reverse_sql](Scene& s) {
         // The release must come first: while the claim stands, the reversal is refused with
         // DELIVERY_CLAIMED, as in the case before.
         s.update_batch(s.reserved, "state='released',revision=3,reason='x'");
         const std::string reversed = s.run(reverse_sql, {s.n1, s.f.admin_id});
         // Revision 4 is the right next one after the release, so the refusal is due to the
         // reversed note.
         return reversed + "/" + s.update_batch(s.reserved, "state='reserved',revision=4");
       },
       "OK/DELIVERY_UNAVAILABLE"},
      {"a validation made at an older revision",
       [](Scene& s) {
         const std::string rid = core::new_id();
         s.validation_records(s.reserved, rid, rid);
         // The request and audit rows agree and the batch stands at revision 2, so only the
         // claimed revision 1 is out of date.
         return s.insert_validation(s.reserved, rid, 1);
       },
       "DELIVERY_INVOICE_VALIDATION_CONFLICT"},
      {"a validation whose audit rows carry another request id",
       [](Scene& s) {
         const std::string rid = core::new_id();
         // The revision passed below is the current one; the fresh id given to the audit rows is
         // the single mismatch.
         s.validation_records(s.reserved, rid, core::new_id());
         return s.insert_validation(s.reserved, rid, 2);
       },
       "DELIVERY_INVOICE_VALIDATION_CONFLICT"},
      {"an accepted validation validates the invoice and the batch and keeps the claims",
       [](Scene& s) {
         // One insert is expected to do everything else: the triggers move the invoice and the
         // batch to validated, with no further update from the test.
         const std::string rid = core::new_id();
         s.validation_records(s.reserved, rid, rid);
         const std::string r = s.insert_validation(s.reserved, rid, 2);
         const json inv = s.f.rows("SELECT status,validated_at,updated_at FROM commercial_documents WHERE id=?1",
                                   {s.reserved.invoice_id})[0];
         const json b = s.f.rows("SELECT state,revision,transition_by,updated_at FROM invoice_delivery_batches "
                                 "WHERE id=?1",
                                 {s.reserved.batch_id})[0];
         // Whole rows are compared, so an unexpected value in one column is enough to fail. Both
         // updated_at columns must carry the validation's own time and not the clock's, and the
         // batch goes from revision 2 to 3.
         const bool applied = inv == json{{"status", "validated"}, {"validated_at", kValidatedAt},
                                          {"updated_at", kValidatedAt}} &&
                              b == json{{"state", "validated"}, {"revision", 3}, {"transition_by", s.f.admin_id},
                                        {"updated_at", kValidatedAt}} &&
                              s.claims_of(s.reserved) == 1;
         // A second validation of the same batch finds it no longer reserved.
         const std::string again = core::new_id();
         // Complete records under a new request id, and revision 3 below, leave the state of the
         // batch as the only thing wrong.
         s.validation_records(s.reserved, again, again);
         return r + (applied ? "/applied/" : "/not applied/") + s.insert_validation(s.reserved, again, 3);
       },
       "OK/applied/DELIVERY_INVOICE_VALIDATION_CONFLICT"},
      {"a new batch gets the cumulative policy; a legacy row by hand is refused",
       [](Scene& s) {
         // Read from the scene's batch, which was made with the trigger in place, before the next
         // lines remove it.
         const std::string policy = s.f.rows("SELECT policy FROM delivery_rounding_policies WHERE invoice_id=?1",
                                             {s.reserved.invoice_id})[0]["policy"].get<std::string>();
         const std::string invoice = s.invoice_of(s.order.id);
         // Without this trigger the new batch gets no policy row, so the legacy row is refused for
         // what it says and not for meeting a row already there.
         s.run("DROP TRIGGER rounding_new_batch");
         s.insert_batch(invoice, s.order.id);
         return policy + "/" + s.run("INSERT INTO delivery_rounding_policies VALUES(?1,'legacy')", {invoice});
       },
       "cumulative-v1/INVALID_SOURCE"},
      {"a cumulative batch without the allocation of one line",
       [](Scene& s) {
         // n2 gives two invoice lines, so after the deletion one allocation remains: the guard has
         // to look at each line and not just for the presence of some allocation.
         const Assembled a = s.f.assemble({s.n2}, false);
         // The allocations are guarded against deletion, so this guard goes first. The rollback of
         // the savepoint brings the trigger back too, since SQLite undoes schema changes like any
         // others.
         s.run("DROP TRIGGER rounding_allocation_delete");
         s.run("DELETE FROM delivery_rounding_allocations WHERE invoice_line_id=?1", {a.invoice_lines[1]});
         return s.update_batch(a, "state='reserved',revision=2");
       },
       "ROUNDING_CONFLICT"},
  };
  // A wrong outcome is reported with its sentence and the loop goes on, so one run shows every
  // failing case. A savepoint that cannot be opened or undone ends the test, because later cases
  // would start from altered rows.
  for (const Case& c : cases) {
    ASSERT_TRUE(scene.f.db().exec("SAVEPOINT trigger_case"));
    EXPECT_EQ(c.act(scene), c.expected) << c.why;
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then closes it, so
    // savepoints do not pile up from case to case.
    ASSERT_TRUE(scene.f.db().exec("ROLLBACK TO trigger_case; RELEASE trigger_case"));
  }
}

// Makes batches under the present schema, strips it to the earlier form and migrates again. One
// batch is left unreserved on purpose, so that its reservation happens after the migration.
TEST(SchemaTriggers, MigrationTenMarksEarlierBatchesLegacyAndTheyReserveWithoutAllocations) {
  Scene s;
  const std::string second = s.f.confirmed_note(s.order, {{0, 500}});
  const Assembled two = s.f.assemble({s.n2});
  // Left in assembling at revision 1, for the reservation near the end of the test.
  const Assembled three = s.f.assemble({second}, false);
  // The file as it stood at version 9: no rounding tables, nor the triggers that name them.
  for (const char* sql : {"DROP TRIGGER rounding_new_batch", "DROP TRIGGER rounding_reserve_guard",
                          "DROP TABLE delivery_rounding_allocations", "DROP TABLE delivery_rounding_policies",
                          "UPDATE product_identity SET schema_version=9"}) {
    // Each statement must succeed before the next: a leftover table or trigger would make the
    // migration run on a schema that is neither version.
    ASSERT_EQ(s.run(sql), "OK") << sql;
  }
  const auto& scripts = database::migration_scripts();
  ASSERT_GE(scripts.size(), 10u);
  // The scripts count from zero, so index 9 is the tenth, the one that leads from version 9 to 10.
  ASSERT_TRUE(s.f.db().exec(std::string(scripts[9])));
  // The three are the scene's reserved batch and the two made above, whether reserved or still
  // assembling.
  EXPECT_EQ(s.f.count("SELECT count(*) FROM delivery_rounding_policies WHERE policy='legacy'"), 3);
  EXPECT_EQ(rounding_policy_applies(s.f.db(), s.reserved.invoice_id), false);
  // A legacy invoice is rebuilt with its lines priced one by one and needs no allocation.
  EXPECT_EQ(s.f.count("SELECT count(*) FROM delivery_rounding_allocations"), 0);
  // Rebuilt from n2, which covers both order lines, so the discounted cement with its half cent is
  // among the lines compared.
  auto rebuilt = rebuild_batch_lines(s.f.db(), {s.n2}, two.invoice_id);
  ASSERT_TRUE(rebuilt) << code_of(rebuilt);
  for (const json& line : rebuilt->lines) {
    auto alone = core::compute_line_amounts(core::LineInput{line["description"].get<std::string>(),
                                                            line["quantity_milli"].get<std::int64_t>(),
                                                            line["unit"].get<std::string>(),
                                                            line["price_cents"].get<std::int64_t>(),
                                                            line["discount_bp"].get<std::int64_t>(),
                                                            line["tax_bp"].get<std::int64_t>()});
    // Each line is priced again from its own quantity, price, discount and tax alone. Equal totals
    // and discounts show that nothing delivered earlier on the same order line entered the
    // amounts.
    ASSERT_TRUE(alone);
    EXPECT_EQ(line["total_cents"], alone->total_cents);
    EXPECT_EQ(line["discount_cents"], alone->discount_cents);
    EXPECT_FALSE(line.contains("allocation_previous"));
  }
  // The third batch was still assembling: legacy, it reserves without any allocation.
  EXPECT_EQ(s.update_batch(three, "state='reserved',revision=2"), "OK");
  // A batch made now is cumulative.
  const Assembled fresh = s.f.assemble({s.n3});
  // n3 was kept out of the earlier batches so that it is free here. The migration must have put
  // back the trigger that gives new batches their policy.
  EXPECT_EQ(rounding_policy_applies(s.f.db(), fresh.invoice_id), true);
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
