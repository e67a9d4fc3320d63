#pragma once
// Pricing of an order draft against the client and the catalogue.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "orders/arguments.hpp"

namespace quillance::orders {

struct PricedDraft {
  json priced;                          // {lines: [{five amounts}], totals: {five sums}}
  std::vector<std::string> references;  // per line: the item's reference, '' for descriptive lines
};

// The client active, each catalogue line's item active and of the line's type, the amounts of
// every line and their sums within 10^12 cents. "INACTIVE_REFERENCE", "INVALID_REFERENCE",
// "INVALID_INPUT", "AMOUNT_LIMIT" or a storage code.
core::Result<PricedDraft> price_order_draft(core::Connection& db, const Draft& draft);

}  // namespace quillance::orders
