#pragma once
// The consistency check of stored credit notes, called by the database verification from
// schema version 3 on. It lives with the database layer (database/credit_note_check.cpp) so
// that the verification can call it; this subsystem writes its rules there.
#include "database/delegated_checks.hpp"

namespace quillance::commercial {
using database::verify_credit_notes;
}  // namespace quillance::commercial
