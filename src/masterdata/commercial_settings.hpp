#pragma once
// The reader of the 'commercial' settings record. It lives with the database layer because the
// database verification calls it; master data publishes it here under its own name.
#include "database/delegated_checks.hpp"

namespace quillance::masterdata {
using database::load_commercial_settings;
}  // namespace quillance::masterdata
