// The quick road of the consistency check only pays when it settles the batches of a sound file by
// itself: a batch it leaves to the one-key queries still gets the right answer, only slowly, so
// a quiet mismatch (a digest text written otherwise, a column read otherwise) would show nowhere
// but in the time. These tests pin it down.
#include <gtest/gtest.h>

#include <string>

#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/ledger_check.hpp"
#include "delivery_invoices/ledger_pass.hpp"
#include "delivery_invoices/test_operations.hpp"
#include "recovery/canonical_json.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// The quick road writes the digest's texts with the recovery records' writer.
TEST(LedgerPass, StringsAreWrittenAsTheDigestsJsonWritesThem) {
  const std::string cases[] = {
      "",
      "Ciment CPJ 45",
      "guillemets \" et barre \\ oblique /",
      "tab\tretour\rligne\nsaut\fespace\b",
      std::string("nul\0un\x01\x1f fin", 13),
      "del \x7f garde",
      "accents éèà, arabe إسمنت, symbole €, emoji \xF0\x9F\x93\xA6",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string written;
    recovery::CanonicalWriter(written).string_unchecked(text);
    EXPECT_EQ(written, json(text).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

TEST(LedgerPass, EveryBatchOfASoundFileIsSettledWithoutItsOwnQueries) {
  // Reserved, released, validated and re-acquired batches, under both rounding policies' paths
  // (a note invoiced in parts), with texts the digest must escape.
  FourBatches h;
  const Order other = h.f.confirmed_order(
      {{3000, 999, 500, 2000, "Plâtre \"fin\" \\ sac 25 kg — جبس"}, {1000, 12345, 0, 1000, "Livraison, étage 3"}});
  const std::string n1 = h.f.confirmed_note(other, {{0, 1000}, {1, 1000}});
  const std::string n2 = h.f.confirmed_note(other, {{0, 1000}});
  const std::string v = h.f.create({n1});
  h.f.call_ok("delivery_invoices.release", h.f.action_args(v, 2, "Client absent"));
  h.f.call_ok("delivery_invoices.reacquire", h.f.action_args(v, 3));
  const std::string u = h.f.create({n2});
  h.f.call_ok("delivery_invoices.validate", h.f.action_args(u, 2));

  const std::uint64_t before = batches_rechecked();
  EXPECT_EQ(code_of(check_delivery_invoice_ledger(h.f.db())), "OK");
  EXPECT_EQ(batches_rechecked(), before) << "a sound batch was left to the one-key queries";
  EXPECT_TRUE(claimed_lines_pass(h.f.db())) << "the claimed lines were left to their own queries";
  EXPECT_EQ(code_of(check_delivery_invoice_ledger_by_queries(h.f.db())), "OK");
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
