#pragma once
// The consistency check of sales orders, called by the database verification from schema
// version 5 on. It lives with the database layer (database/sales_check.cpp) so that the
// verification can call it; this subsystem writes its rules there.
#include "database/delegated_checks.hpp"

namespace quillance::orders {
using database::verify_sales_data;
}  // namespace quillance::orders
