/*
 * Builds orders with differing delivery histories through the fixture, then reads each order's
 * quantities twice: from the delivery_remaining view and through the store's readers. The whole
 * list is compared first, then each row singly. A last lookup pairs one order with another order's
 * line.
 */
#include "deliveries/store.hpp"

#include <gtest/gtest.h>

#include "deliveries/test_fixture.hpp"

namespace quillance::deliveries::testing {
namespace {

// The quantity readers narrow the schema's views to the order's own note lines and closures;
// on every kind of history they must give the views' rows exactly.
TEST(OrderQuantities, AgreeWithTheSchemasViews) {
  DeliveryFixture f;
  const auto open = f.confirmed_order({5000, 3000, 1000});
  const auto closed = f.confirmed_order({4000, 2000});
  const auto untouched = f.confirmed_order({1000});
  const auto draft = f.draft_order({7000});
  f.confirmed_note(open, {{0, 2000}, {1, 1000}});
  // Only the first note still counts for this order: the reversed one, the open draft and the
  // cancelled draft add nothing. Its lines keep 3000, 2000 and 1000 remaining.
  const std::string reversed = f.confirmed_note(open, {{0, 1000}, {2, 1000}});
  ASSERT_TRUE(f.call("deliveries.reverse", DeliveryFixture::reason_args(reversed, 2), f.admin));
  f.create_draft(open, {{1, 2000}});
  const std::string cancelled = f.create_draft(open, {{0, 500}});
  ASSERT_TRUE(f.call("deliveries.cancel", DeliveryFixture::reason_args(cancelled, 1), f.admin));
  const std::string late = f.confirmed_note(closed, {{0, 1000}, {1, 500}});
  f.confirmed_note(closed, {{0, 2000}});
  ASSERT_TRUE(f.call("orders.close_remaining", DeliveryFixture::reason_args(closed.id, 2), f.admin));
  // Reversing after the closing takes 1000 and 500 back out of the delivered sums of an order that
  // already went through it.
  ASSERT_TRUE(f.call("deliveries.reverse", DeliveryFixture::reason_args(late, 2), f.admin));

  for (const auto* o : {&open, &closed, &untouched, &draft}) {
    // Both sides sort by order_line_id because the comparison of the lists depends on row order.
    const json expected = f.rows("SELECT * FROM delivery_remaining WHERE order_id=?1 ORDER BY order_line_id", {o->id});
    auto actual = order_quantities(f.db(), o->id);
    ASSERT_TRUE(actual) << code_of(actual);
    EXPECT_EQ(*actual, expected) << o->id;
    for (const auto& row : expected) {
      auto one = order_line_quantity(f.db(), o->id, row["order_line_id"]);
      ASSERT_TRUE(one && *one);
      EXPECT_EQ(**one, row);
    }
  }
  auto foreign = order_line_quantity(f.db(), open.id, closed.lines[0]);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign) << "a line of another order is no line of this one";
}

}  // namespace
}  // namespace quillance::deliveries::testing
