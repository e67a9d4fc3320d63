#pragma once
// The steps of the consistency check that its whole and scoped forms share. Private to the module.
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
  std::set<std::tuple<std::string, std::string, std::string, std::string>> audits;  // action, invoice, actor, request

  bool audit_exists(std::string_view action, std::string_view invoice_id, const json& actor_id,
                    const json& request_id) const;
};

core::Result<LedgerContext> load_ledger_context(core::Connection& db, bool validation,
                                                const std::set<std::string>& invoice_ids);
struct LedgerRows;
// The replay and rebuild of one batch row, from rows read ahead or, when `read` is null, with
// one-key queries.
core::Status check_batch(core::Connection& db, const LedgerContext& ctx, const json& batch, const LedgerRows* read);

// How the batches' rows are read: each with its own queries (the reference the other two must
// agree with), ahead for many batches at once, or ahead on the promise that every foreign key
// holds (the scoped form's file).
enum class ReadAhead { None, Rows, TrustingReferences };
// The batch rows a query gives, with the audit rows of their invoices: what the check reads
// before it replays the first of them.
struct BatchesRead {
  json batches;
  LedgerContext context;
};
core::Result<BatchesRead> read_batches(core::Connection& db, bool validation, std::string_view sql,
                                       const std::vector<core::SqlValue>& params);
// Every batch the query gives, in its order; the first failure is the answer. The order line
// rows read ahead are handed to `order_lines_read` when it is given.
core::Status check_batches(core::Connection& db, bool validation, std::string_view sql,
                           const std::vector<core::SqlValue>& params, ReadAhead read_ahead,
                           std::unordered_map<std::string, json>* order_lines_read = nullptr);

// The whole check with one-key queries only, as it reads without any read-ahead: what the whole
// form must answer, for the tests that compare them.
core::Status check_delivery_invoice_ledger_by_queries(core::Connection& db);

}  // namespace quillance::delivery_invoices
