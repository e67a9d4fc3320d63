#pragma once
// The steps of the consistency check that its whole and scoped forms share. Private to the module.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"
#include "delivery_invoices/delivery_invoices.hpp"

namespace quillance::delivery_invoices {

// What every batch's replay looks up: the schema's validation flag and the audit records of the
// checked invoices, read once per check instead of once per request record.
struct LedgerContext {
  bool validation = false;
  std::set<std::tuple<std::string, std::string, std::string, std::string>, std::less<>>
      audits;  // action, invoice, actor, request

  bool audit_exists(std::string_view action, std::string_view invoice_id, const json& actor_id,
                    const json& request_id) const;
  bool audit_recorded(std::string_view action, std::string_view invoice_id, std::string_view actor_id,
                      std::string_view request_id) const {
    return audits.contains(std::tuple{action, invoice_id, actor_id, request_id});
  }
};

core::Result<LedgerContext> load_ledger_context(core::Connection& db, bool validation,
                                                const std::set<std::string>& invoice_ids);
// One step of the replay: the request that may come in a state, where it may stand, and what
// it leaves.
struct ReplayStep {
  std::string_view operation;
  std::string_view from;
  std::string_view to;
  std::string_view audit_action;
  bool reserves;  // the request's user becomes the holder of the claims
};


// The step a request of this operation makes from this state, or nullptr when it may not come.
const ReplayStep* replay_step(std::string_view operation, std::string_view from);
// A SHA-256 in lower-case hexadecimal.
bool is_lower_hex64(std::string_view text);

// A batch row's own fields, checked: the first step of every batch's check.
struct BatchHead {
  std::string batch_id;
  std::string invoice_id;
  std::string state;
  std::int64_t revision = 0;
};
core::Result<BatchHead> read_batch_head(const LedgerContext& ctx, const json& batch);

// The replay and rebuild of one batch row with one-key queries: the reference every faster road
// must agree with.
core::Status check_batch(core::Connection& db, const LedgerContext& ctx, const json& batch);

// How the batches' rows are read: each with its own queries (the reference the other must agree
// with), or ahead for many batches at once.
enum class ReadAhead { None, Rows };
// The batch rows a query gives, with the audit rows of their invoices: what the check reads
// before it replays the first of them.
struct BatchesRead {
  json batches;
  LedgerContext context;
};
core::Result<BatchesRead> read_batches(core::Connection& db, bool validation, std::string_view sql,
                                       const std::vector<core::SqlValue>& params);
// Every batch the query gives, in its order; the first failure is the answer. The rows read
// ahead are weighed on up to `threads` threads.
core::Status check_batches(core::Connection& db, bool validation, std::string_view sql,
                           const std::vector<core::SqlValue>& params, ReadAhead read_ahead, unsigned threads = 1);

// verify_delivery_rounding, its claimed lines settled from typed rows first when `read_ahead`.
core::Status verify_delivery_rounding(core::Connection& db, bool read_ahead);

// The whole check with one-key queries only, as it reads without any read-ahead: what the whole
// form must answer, for the tests that compare them.
core::Status check_delivery_invoice_ledger_by_queries(core::Connection& db);

}  // namespace quillance::delivery_invoices
