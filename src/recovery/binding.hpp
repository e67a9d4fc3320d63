#pragma once
// The binding: the database's own note of the ledger event its content corresponds to, kept as
// the row 'financial_recovery_binding_v1' of `settings` so that it commits with the changes it
// describes and travels with the database into backups and checkpoints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "recovery/events.hpp"

namespace quillance::recovery {

inline constexpr std::string_view kBindingKey = "financial_recovery_binding_v1";

struct Binding {
  std::string database_id;
  std::string ledger_id;
  std::int64_t seq = 0;
  std::string hash;
  std::optional<std::string> operation;  // set while the bound event is an unsettled prepared one
};

// The stored text: {"database_id":…,"ledger_id":…,"seq":…,"hash":…,"operation":… or null}.
core::Result<std::string> serialize_binding(const Binding& binding);
// The strict reader of that text; nullopt for anything that is not a binding object.
std::optional<Binding> parse_binding(std::string_view text);

// No row: nullopt. A stored value that is not a binding: "RECOVERY_IDENTITY_INVALID".
core::Result<std::optional<Binding>> read_recovery_binding(core::Connection& db);

// Binds the database to `event` (its database_id, ledger_id and seq) with the given hash and
// operation, inserting the row or updating it in place. Joins the caller's transaction.
core::Status write_recovery_binding(core::Connection& db, const Event& event, std::string_view hash,
                                    std::optional<std::string_view> operation);

// A null operation equals only a null one, never an empty text.
bool bindings_equal(const Binding& a, const Binding& b);

}  // namespace quillance::recovery
