#pragma once
// What the delivery operations read about the schema's version and the claims table besides the
// published claim readers of deliveries.hpp.
#include <cstdint>

#include "core/error.hpp"
#include "core/sqlite.hpp"

namespace quillance::deliveries {

// Whether the database has the table active_delivery_claims (schema version 8 on).
core::Result<bool> claims_table_exists(core::Connection& db);

}  // namespace quillance::deliveries
