#pragma once
// The rehearsal itself: the start-up's opening run on the copies in the private folder.
#include <string>

#include "core/error.hpp"
#include "database/change_scope.hpp"
#include "database/domain_checks.hpp"

namespace quillance::recovery {

// Opens the copies in `folder` as the start-up opens the real files: the database, the gate,
// the migration, the verification and the gate again; the first failure's code. With `settles`
// (the ledger ends in a prepared event), `digest` receives the digest the first gate reads of the
// database as copied, when the opening wrote nothing before it.
core::Status rehearse(const std::string& folder, const database::DomainChecks& checks,
                      const database::ScopedDomainChecks* scoped, bool settles, std::string& digest);

}  // namespace quillance::recovery
