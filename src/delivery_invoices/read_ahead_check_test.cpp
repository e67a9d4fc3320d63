// The consistency check reads the rows of many batches ahead, a query per table, and checks each
// batch from memory; a batch that fails there is checked again by its own queries. Damage to any
// table it reads ahead, and damage to several batches at once, must answer exactly what the
// one-query-per-row check answers (which batch fails first included), in the whole form and in
// the scoped form the operations run, and run in the parts the verification runs side by side,
// in order and each on a connection of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/ledger_check.hpp"
#include "delivery_invoices/test_operations.hpp"
#include "state/change_log.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

using Writes = std::vector<std::pair<std::string, std::vector<core::SqlValue>>>;

// The four batches, with the damage each test puts into one of them.
struct Batches : FourBatches {
  // Each piece of damage of one batch, by invoice.
  Writes cent_off(const std::string& invoice) {
    return {{"UPDATE commercial_document_lines SET gross_cents=gross_cents+1,net_cents=net_cents+1,"
             "total_cents=total_cents+1 WHERE document_id=?1 AND position=0",
             {invoice}}};
  }
  // A value that the check's own queries refuse to read at all.
  Writes fractional_position(const std::string& invoice) {
    return {{"UPDATE commercial_document_lines SET position=0.5 WHERE document_id=?1 AND position=0", {invoice}}};
  }
  Writes blank_reason(const std::string& invoice) {
    return {{"UPDATE invoice_delivery_batches SET reason=' ' WHERE invoice_id=?1", {invoice}}};
  }
  Writes other_digest(const std::string& invoice) {
    return {{"UPDATE invoice_delivery_batches SET source_digest=?2 WHERE invoice_id=?1", {invoice, std::string(64, 'c')}}};
  }
};

struct Answers {
  std::string by_queries, whole, scoped, parted, beside;
};

// The parts in their order, as the verification reads their answers: the first failure.
std::string parted_answer(core::Connection& db) {
  for (std::size_t part = 0; part < kLedgerCheckParts; ++part) {
    if (auto s = check_delivery_invoice_ledger_part(db, part); !s) return code_of(s);
  }
  return "OK";
}

Answers answers_after(Batches& h, const Writes& writes) {
  EXPECT_EQ(code_of(check_delivery_invoice_ledger(h.f.db())), "OK");
  h.f.damage(writes);
  Answers out;
  out.by_queries = code_of(check_delivery_invoice_ledger_by_queries(h.f.db()));
  out.whole = code_of(check_delivery_invoice_ledger(h.f.db()));
  out.parted = parted_answer(h.f.db());
  // The parts on connections of their own, however small the file.
  out.beside = code_of(check_delivery_invoice_ledger_beside(h.f.db(), 0));
  auto scope = h.f.state->change_log->scope_since(std::string(delivery_invoice_ledger_check().name));
  EXPECT_TRUE(scope);
  out.scoped = scope ? code_of(check_delivery_invoice_ledger_scoped(h.f.db(), *scope)) : "NO_SCOPE";
  return out;
}

TEST(ReadAheadCheck, DamageInEveryTableReadAheadAnswersAsTheOneKeyQueries) {
  struct Case {
    const char* why;
    std::function<Writes(Batches&)> writes;
  };
  const Case cases[] = {
      {"a request record removed",
       [](Batches& h) {
         return Writes{{"DELETE FROM financial_requests WHERE entity_id=?1 AND operation='delivery_invoices.release'",
                        {h.y}}};
       }},
      {"the audit record of a creation removed",
       [](Batches& h) {
         return Writes{{"DELETE FROM audit_logs WHERE action='DELIVERY_INVOICE_RESERVED' AND entity_id=?1", {h.x}}};
       }},
      {"a link moved to another position",
       [](Batches& h) {
         return Writes{{"UPDATE invoice_delivery_links SET position=7 WHERE batch_id=?1", {h.batch_of(h.y)}}};
       }},
      {"a claimed note no longer confirmed",
       [](Batches& h) { return Writes{{"UPDATE delivery_notes SET status='cancelled' WHERE id=?1", {h.b}}}; }},
      {"the order's client snapshot changed under its notes",
       [](Batches& h) {
         return Writes{{"UPDATE sales_orders SET client_snapshot=json_set(client_snapshot,'$.name','Autre') WHERE "
                        "id=?1",
                        {h.order.id}}};
       }},
      {"a delivered quantity changed",
       [](Batches& h) {
         return Writes{{"UPDATE delivery_note_lines SET quantity_milli=quantity_milli+1 WHERE delivery_id=?1", {h.d}}};
       }},
      {"an order line's price changed",
       [](Batches& h) {
         return Writes{{"UPDATE sales_order_lines SET price_cents=price_cents+1 WHERE order_id=?1 AND position=1",
                        {h.order.id}}};
       }},
      {"an allocation that starts from a negative quantity",
       [](Batches& h) {
         return Writes{{"UPDATE delivery_rounding_allocations SET previous=json_set(previous,'$.quantity_milli',-1) "
                        "WHERE invoice_id=?1",
                        {h.z}}};
       }},
      {"the notes of an invoice edited",
       [](Batches& h) { return Writes{{"UPDATE commercial_documents SET notes='Remise' WHERE id=?1", {h.w}}}; }},
      {"an invoice line one cent off", [](Batches& h) { return h.cent_off(h.x); }},
      {"an invoice line at a fractional position", [](Batches& h) { return h.fractional_position(h.z); }},
      {"a line link removed",
       [](Batches& h) {
         return Writes{{"DELETE FROM invoice_delivery_line_links WHERE batch_id=?1 AND delivery_id=?2",
                        {h.batch_of(h.y), h.c}}};
       }},
      {"a claim removed",
       [](Batches& h) { return Writes{{"DELETE FROM active_delivery_claims WHERE delivery_id=?1", {h.a}}}; }},
      {"a claimed note reversed",
       [](Batches& h) {
         return Writes{{"INSERT INTO delivery_reversals(id,delivery_id,reason,actor_id) VALUES(?1,?2,'Retour',?3)",
                        {core::new_id(), h.d, h.f.admin_id}}};
       }},
      {"a validation time that is not the invoice's",
       [](Batches& h) {
         return Writes{{"UPDATE delivery_invoice_validations SET validated_at='2020-01-01 00:00:00' WHERE "
                        "invoice_id=?1",
                        {h.w}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Batches h;
    const Answers got = answers_after(h, c.writes(h));
    EXPECT_NE(got.by_queries, "OK") << "the damage is a fault";
    EXPECT_EQ(got.whole, got.by_queries);
    EXPECT_EQ(got.scoped, got.by_queries);
    EXPECT_EQ(got.parted, got.by_queries);
    EXPECT_EQ(got.beside, got.by_queries);
  }
}

TEST(ReadAheadCheck, WithFaultsInSeveralBatchesTheFirstBatchAnswers) {
  struct Case {
    const char* why;
    std::function<Writes(Batches&)> writes;
    const char* code;
  };
  const auto both = [](Writes first, const Writes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  const Case cases[] = {
      // y comes before z, whichever code is the more serious.
      {"a blank reason on y, a cent off on z", [&](Batches& h) { return both(h.cent_off(h.z), h.blank_reason(h.y)); },
       "INVALID_INPUT"},
      {"a cent off on x, a blank reason on y", [&](Batches& h) { return both(h.blank_reason(h.y), h.cent_off(h.x)); },
       "INVALID_BACKUP"},
      // The read-ahead cannot read x's lines; x's own queries fail first, before y is looked at.
      {"an unreadable line on x, a blank reason on y",
       [&](Batches& h) { return both(h.blank_reason(h.y), h.fractional_position(h.x)); }, "STORAGE_ERROR"},
      // ...and an unreadable row of a later batch does not hide the fault of an earlier one.
      {"a changed digest on x, an unreadable line on z",
       [&](Batches& h) { return both(h.fractional_position(h.z), h.other_digest(h.x)); }, "INVALID_BACKUP"},
      // The request records of the whole file are looked at before any batch.
      {"a blank reason on y, a request record of an operation that writes nothing",
       [&](Batches& h) {
         return both(h.blank_reason(h.y),
                     Writes{{"INSERT INTO financial_requests VALUES(?1,'delivery_invoices.preview',?2,?3,?4,"
                             "CURRENT_TIMESTAMP)",
                             {core::new_id(), std::string(64, 'a'), h.z, h.f.admin_id}}});
       },
       "INVALID_BACKUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Batches h;
    const Answers got = answers_after(h, c.writes(h));
    EXPECT_EQ(got.by_queries, c.code);
    EXPECT_EQ(got.whole, c.code);
    EXPECT_EQ(got.scoped, c.code);
    EXPECT_EQ(got.parted, c.code);
    EXPECT_EQ(got.beside, c.code);
  }
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
