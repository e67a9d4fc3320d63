#pragma once
// The consistency check of delivery notes, called by the database verification from schema
// version 7 on. It lives with the database layer (database/delivery_check.cpp) so that the
// verification can call it; this subsystem writes its rules there.
#include "database/delegated_checks.hpp"

namespace quillance::deliveries {
using database::verify_delivery_records;
}  // namespace quillance::deliveries
