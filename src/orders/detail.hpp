#pragma once
// The one description of an order that every order operation answers with: the order row, its
// lines in position order, their totals and where its catalogue data came from.
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/app_state.hpp"

namespace quillance::orders {

// {catalogue_metadata_provenance, order, lines, totals}; "NOT_FOUND" for an unknown id.
core::Result<json> load_order_detail(core::Connection& db, std::string_view id);

// The reply of every order write: the detail, with "replayed": true for a repeated request.
core::Result<json> order_write_reply(core::Connection& db, std::string_view id, bool replayed);

// The detail with the source quotation {id, number} for an actor who may see quotations, and
// every trace of which quotation it was hidden from one who may not.
core::Result<json> load_order_with_source(core::Connection& db, const state::Actor& actor, std::string_view id);

}  // namespace quillance::orders
