// The reference data generator at a tiny scale: the folder it builds opens as the program opens
// it (the whole verification passes), holds the counts of its scale, and two builds of one seed
// hold the same content, whether they were written with full durability or without, or were
// taken up again from the generator's monthly checkpoint.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/database.hpp"
#include "gateway/gateway.hpp"
#include "refdata.hpp"
#include "support/temp_dir.hpp"

namespace {

using quillance::json;
namespace refdata = quillance::refdata;
namespace gw = quillance::gateway;

constexpr double kTiny = 0.002;

TEST(ReferenceData, ATinyCompanyOpensVerifiesAndHoldsItsCounts) {
  quillance::testing::TempDir t;
  const std::string fast = t.file("fast"), durable = t.file("durable"), other = t.file("other");
  const std::string checkpoint = t.file("checkpoint"), resumed = t.file("resumed");
  auto built = refdata::build({.out = fast, .scale = kTiny, .seed = 7, .fast = true, .checkpoint = checkpoint});
  ASSERT_TRUE(built) << built.error().code;

  // The same seed with full durability and no checkpoint: the same content. The same seed taken
  // up from the last monthly checkpoint (as after an interruption): the same content. Another
  // seed: another company, whose build refuses this company's checkpoint. Compared before
  // anything else opens the folders (a refused sign-in is audited).
  ASSERT_TRUE(refdata::build({.out = durable, .scale = kTiny, .seed = 7}));
  // Stopped between removing the previous checkpoint and putting the fresh one in its place.
  std::filesystem::rename(checkpoint, checkpoint + ".new");
  auto again = refdata::build({.out = resumed, .scale = kTiny, .seed = 7, .fast = true, .checkpoint = checkpoint});
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_FALSE(built->contains("resumed_from"));
  EXPECT_EQ((*again)["resumed_from"], "2025-12-01") << "went on from the last monthly checkpoint";
  ASSERT_TRUE(refdata::build({.out = other, .scale = kTiny, .seed = 8, .fast = true}));
  EXPECT_EQ(refdata::build({.out = t.file("other2"), .scale = kTiny, .seed = 8, .checkpoint = checkpoint}).error().code,
            "INVALID_INPUT");
  auto a = refdata::content_digest(fast + "/quillance.db");
  auto b = refdata::content_digest(durable + "/quillance.db");
  auto r = refdata::content_digest(resumed + "/quillance.db");
  auto d = refdata::content_digest(other + "/quillance.db");
  ASSERT_TRUE(a && b && r && d);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *r);
  EXPECT_NE(*a, *d);
  EXPECT_EQ(refdata::count_rows(fast + "/quillance.db").value(), refdata::count_rows(resumed + "/quillance.db").value());

  {
    // Opened as the program opens it: preflight, recovery gate, migration check, verification.
    auto state = gw::open_app_state(fast);
    ASSERT_TRUE(state) << state.error().code;
    EXPECT_TRUE(quillance::database::verify_database((*state)->db, gw::domain_checks()));
    auto signed_in =
        gw::handle_request(**state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", "x"}});
    EXPECT_FALSE(signed_in) << "the stored password hash is a real one";
  }

  const refdata::Plan plan = refdata::plan_for(kTiny);
  auto counts = refdata::count_rows(fast + "/quillance.db");
  ASSERT_TRUE(counts) << counts.error().code;
  const json& c = *counts;
  // The kinds that follow a fixed quota are exact; payments and notes follow the work waiting
  // for them and may fall a little short at the end of the five years.
  EXPECT_EQ(c["clients"], plan.clients);
  EXPECT_EQ(c["items"], plan.items);
  EXPECT_EQ(c["quotations"], plan.quotations);
  EXPECT_EQ(c["quotations_to_invoice"], plan.quotations_to_invoice);
  EXPECT_EQ(c["quotations_to_order"], plan.quotations_to_order);
  // The invoices from notes follow the deliveries: an order still being delivered at the end of
  // the five years is not invoiced yet.
  EXPECT_LE(c["delivery_invoices"], plan.delivery_invoices);
  EXPECT_EQ(c["invoices"], plan.invoices - plan.delivery_invoices + c["delivery_invoices"].get<std::int64_t>());
  EXPECT_EQ(c["credits"], plan.credits);
  EXPECT_EQ(c["orders"], plan.orders);
  EXPECT_LE(c["payments"], plan.payments);
  EXPECT_GE(c["payments"].get<std::int64_t>() * 10, plan.payments * 9);
  EXPECT_LE(c["deliveries"], plan.deliveries);
  EXPECT_GE(c["deliveries"].get<std::int64_t>() * 10, plan.deliveries * 9);
  EXPECT_GE(c["payments_reversed"], 1);
  EXPECT_GE(c["orders_closed"], 1);
  EXPECT_GE(c["delivery_invoices"].get<std::int64_t>() * 10, plan.delivery_invoices * 7)
      << "most orders are invoiced from their notes";
  const std::int64_t lines = c["invoice_lines"];
  EXPECT_GE(lines * 10, plan.invoice_lines * 7) << "about ten lines an invoice";
  EXPECT_LE(lines * 10, plan.invoice_lines * 13);
  EXPECT_EQ((*built)["invoices"], c["invoices"]) << "the summary says what was written";

  // A folder is never built over an existing one.
  EXPECT_EQ(refdata::build({.out = fast, .scale = kTiny}).error().code, "FILE_EXISTS");
}

}  // namespace
