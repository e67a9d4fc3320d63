#pragma once
// The handlers of this module's seven operations and what their files share: the argument
// records as read from a request, the financial request records of the idempotent writes, and
// the consistency check as the requests run it. Private to the module.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "state/app_state.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::delivery_invoices {

// ---- Argument records as sent ----------------------------------------------------------------
// Each is read from an object holding only its keys, or from an array of its values in field
// order (fields with a default may be left off the end). A wrong type, a missing required field,
// an unknown key, a longer array or another JSON type: "INVALID_INPUT".

struct CreateArgs {
  std::optional<std::string> request_id;
  std::vector<std::string> delivery_ids;
  std::string date;
  std::optional<std::string> due_date;
  std::string notes;
  std::string conditions;
};

struct ActionArgs {
  std::string request_id;
  std::string invoice_id;
  std::int64_t expected_revision = 0;
  std::string reason;
};

struct ReadArgs {
  std::optional<std::string> invoice_id;
  std::optional<std::string> order_id;
};

core::Result<CreateArgs> read_create_args(const json& args);
core::Result<ActionArgs> read_action_args(const json& args);
core::Result<ReadArgs> read_read_args(const json& args);

// The normalised records as JSON objects, keys ascending: what the request fingerprint covers.
json create_record(const Create& create);
json action_record(const Action& action);

// ---- Financial request records ---------------------------------------------------------------

// The request record of an idempotent write, keyed by its normalised record: the request id in
// it, the fingerprint of it. (Looking a request up is the write frame's first step.)
core::Status insert_financial_request(core::Connection& db, std::string_view actor_id, std::string_view operation,
                                      const json& record, std::string_view entity_id);

// The validation itself inside the caller's transaction: request record, both audit records and
// the validation row, upon which the schema validates the invoice and its batch.
core::Status validate_delivery_invoice(state::AppState& state, std::string_view actor_id,
                                       std::string_view request_id, std::string_view invoice_id,
                                       std::int64_t expected_revision);

// ---- The consistency check -------------------------------------------------------------------

// Both forms, for state::run_check: what every write of this module runs.
state::CheckForms delivery_invoice_ledger_check();
core::Status run_ledger_check(state::AppState& state);

// ---- Frames --------------------------------------------------------------------------------

// A read (the two reads and the preview): one deferred transaction, the permissions required
// again from the role as it stands inside it, the body, COMMIT.
core::Result<json> run_read(state::AppState& state, const state::Actor& actor,
                            const std::vector<std::string>& permissions,
                            const std::function<core::Result<json>()>& body);

// ---- Handlers --------------------------------------------------------------------------------

core::Result<json> handle_sources(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_detail(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_preview(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_create(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_release(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_reacquire(state::AppState& state, const state::Actor& actor, const json& args);
core::Result<json> handle_validate(state::AppState& state, const state::Actor& actor, const json& args);

}  // namespace quillance::delivery_invoices
