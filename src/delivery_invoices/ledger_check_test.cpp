// The consistency check against damaged files: history written through the operations, then one
// row changed past the schema's guards. Inside an operation the check's own code is the reply and
// nothing is written; at start the file is refused as "INVALID_BACKUP". The scoped form that the
// operations run answers what the whole form answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "database/database.hpp"
#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/test_operations.hpp"
#include "gateway/gateway.hpp"
#include "state/change_log.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// x: reserved, two notes of one order line and a second line; y: released; z: reserved, the
// batch the operations of the test act on; w: validated.
struct History : FourBatches {
  // The note of x at the last link position, with the rows that hang on it.
  std::vector<std::pair<std::string, std::vector<core::SqlValue>>> remove_last_link() {
    const std::string batch = batch_of(x);
    const json link = f.rows("SELECT delivery_id FROM invoice_delivery_links WHERE batch_id=?1 ORDER BY position DESC "
                             "LIMIT 1",
                             {batch})[0];
    const std::string note = link["delivery_id"];
    const std::string lines = "(SELECT invoice_line_id FROM invoice_delivery_line_links WHERE batch_id=?1 AND "
                              "delivery_id=?2)";
    return {{"DELETE FROM active_delivery_claims WHERE delivery_id=?2", {batch, note}},
            {"DELETE FROM delivery_rounding_allocations WHERE invoice_line_id IN" + lines, {batch, note}},
            {"CREATE TEMP TABLE gone AS SELECT invoice_line_id id FROM invoice_delivery_line_links WHERE batch_id=?1 "
             "AND delivery_id=?2",
             {batch, note}},
            {"DELETE FROM invoice_delivery_line_links WHERE batch_id=?1 AND delivery_id=?2", {batch, note}},
            {"DELETE FROM commercial_document_lines WHERE id IN(SELECT id FROM temp.gone)", {}},
            {"DROP TABLE temp.gone", {}},
            {"DELETE FROM invoice_delivery_links WHERE batch_id=?1 AND delivery_id=?2", {batch, note}}};
  }
};

TEST(LedgerCheck, DamageIsRefusedInsideOperationsAndAtStart) {
  using Writes = std::vector<std::pair<std::string, std::vector<core::SqlValue>>>;
  struct Case {
    const char* why;
    std::function<Writes(History&)> writes;
    const char* inside;  // the reply of an operation on another batch
  };
  const Case cases[] = {
      {"a link removed with everything that hangs on it", [](History& h) { return h.remove_last_link(); },
       "INVALID_BACKUP"},
      {"an invoice line one cent off",
       [](History& h) {
         return Writes{{"UPDATE commercial_document_lines SET gross_cents=gross_cents+1,net_cents=net_cents+1,"
                        "total_cents=total_cents+1 WHERE document_id=?1 AND position=0",
                        {h.x}}};
       },
       "INVALID_BACKUP"},
      {"a stored digest changed",
       [](History& h) {
         return Writes{{"UPDATE invoice_delivery_batches SET source_digest=?2 WHERE id=?1",
                        {h.batch_of(h.x), std::string(64, 'a')}}};
       },
       "INVALID_BACKUP"},
      {"a claim moved from a reserved batch to a released one",
       [](History& h) {
         return Writes{{"DELETE FROM active_delivery_claims WHERE delivery_id=?1", {h.a}},
                       {"INSERT INTO active_delivery_claims(delivery_id,batch_id,invoice_id,order_id,claimed_by) "
                        "VALUES(?1,?2,?3,?4,?5)",
                        {h.c, h.batch_of(h.y), h.y, h.order.id, h.f.admin_id}}};
       },
       "INVALID_BACKUP"},
      {"a claim in the name of another user",
       [](History& h) {
         return Writes{{"UPDATE active_delivery_claims SET claimed_by=(SELECT id FROM users WHERE id<>?2 LIMIT 1) "
                        "WHERE delivery_id=?1",
                        {h.a, h.f.admin_id}}};
       },
       "INVALID_BACKUP"},
      {"the audit record of a release removed",
       [](History& h) {
         return Writes{{"DELETE FROM audit_logs WHERE action='DELIVERY_INVOICE_RELEASED' AND entity_id=?1", {h.y}}};
       },
       "INVALID_BACKUP"},
      {"a request record of an operation that writes nothing",
       [](History& h) {
         return Writes{{"INSERT INTO financial_requests VALUES(?1,'delivery_invoices.preview',?2,?3,?4,"
                        "CURRENT_TIMESTAMP)",
                        {core::new_id(), std::string(64, 'a'), h.x, h.f.admin_id}}};
       },
       "INVALID_BACKUP"},
      {"a fingerprint with an upper-case digit",
       [](History& h) {
         return Writes{{"UPDATE financial_requests SET fingerprint='A'||substr(fingerprint,2) WHERE entity_id=?1 "
                        "AND operation='delivery_invoices.create'",
                        {h.x}}};
       },
       "INVALID_BACKUP"},
      {"a released batch whose reason is blank", [](History& h) {
         return Writes{{"UPDATE invoice_delivery_batches SET reason=' ' WHERE invoice_id=?1", {h.y}}};
       },
       "INVALID_INPUT"},
      {"an allocation that starts from a negative quantity",
       [](History& h) {
         return Writes{{"UPDATE delivery_rounding_allocations SET previous=json_set(previous,'$.quantity_milli',-1) "
                        "WHERE invoice_id=?1",
                        {h.x}}};
       },
       "ROUNDING_CONFLICT"},
      {"the notes of the invoice edited",
       [](History& h) { return Writes{{"UPDATE commercial_documents SET notes='Remise' WHERE id=?1", {h.x}}}; },
       "INVALID_BACKUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    History h;
    ASSERT_FALSE(h.w.empty());
    ASSERT_EQ(code_of(check_delivery_invoice_ledger(h.f.db())), "OK");
    h.f.damage(c.writes(h));

    // The form the operations run sees the damage as the whole form does.
    const std::string whole = code_of(check_delivery_invoice_ledger(h.f.db()));
    auto scope = h.f.state->change_log->scope_since(std::string(delivery_invoice_ledger_check().name));
    ASSERT_TRUE(scope);
    EXPECT_EQ(code_of(check_delivery_invoice_ledger_scoped(h.f.db(), *scope)), whole);

    const std::int64_t audits = h.f.audit_count();
    EXPECT_EQ(h.f.code("delivery_invoices.release", h.f.action_args(h.z, 2, "Erreur")), c.inside);
    if (std::string(c.inside) != "OK") {
      EXPECT_EQ(whole, c.inside);
      EXPECT_EQ(h.f.audit_count(), audits) << "nothing is written";
      EXPECT_EQ(h.f.count("SELECT revision FROM invoice_delivery_batches WHERE invoice_id=?1", {h.z}), 2);
      EXPECT_EQ(h.f.reopen_code(), "INVALID_BACKUP");
    }
  }
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
