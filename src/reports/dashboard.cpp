// The dashboard: seven figures over the whole business and four short lists. Each list streams
// in its order and stops at its fifth row, so the page costs the same on any amount of history.
#include <algorithm>

#include "commercial/commercial.hpp"
#include "core/query.hpp"
#include "reports/kinds.hpp"
#include "reports/remembered.hpp"
#include "reports/reports.hpp"
#include "reports/whole.hpp"

namespace quillance::reports {

namespace {

bool holds(const state::Actor& actor, std::string_view permission) {
  return std::find(actor.permissions.begin(), actor.permissions.end(), permission) != actor.permissions.end();
}

}  // namespace

namespace {

core::Result<json> summary_from(core::Connection& db, WholeSource& source, std::string_view today) {
  const auto& sql = dashboard_statements();
  // Every validated invoice counts: one pass over each table its sums read, or the sums kept
  // since the last time, as the figures statement would give them.
  auto figures = source.dashboard(today);
  if (!figures) return core::pass(figures);
  json reply = std::move(*figures);
  // The amounts travel as texts, which the interface reads as exact integers whatever their size.
  for (const char* key : {"invoiced_cents", "credited_cents", "collected_cents", "outstanding_cents"}) {
    json& v = reply[key];
    if (!v.is_string()) v = v.dump();
  }
  auto counts = core::query_json(db, sql.counts, {});
  if (!counts) return core::pass(counts);
  if (!counts->empty()) {
    reply["active_clients"] = (*counts)[0]["active_clients"];
    reply["pending_count"] = (*counts)[0]["pending_count"];
  }
  return reply;
}

}  // namespace

core::Result<json> dashboard_summary(core::Connection& db, std::string_view today) {
  FreshWhole source(db);
  return summary_from(db, source, today);
}

core::Result<json> dashboard_summary(state::AppState& state, std::string_view today) {
  RememberedWhole source(state);
  return summary_from(state.db, source, today);
}

core::Result<json> dashboard_widgets(core::Connection& db, const state::Actor& actor, std::string_view today) {
  const auto& sql = dashboard_statements();
  json reply = {{"recent_invoices", json::array()}, {"upcoming", json::array()}, {"overdue", json::array()},
                {"recent_payments", json::array()}};
  if (holds(actor, "invoices.view")) {
    const struct {
      const char* name;
      std::string_view sql;
      bool dated;
    } lists[] = {{"recent_invoices", sql.recent_invoices, false},
                 {"upcoming", sql.upcoming, true},
                 {"overdue", sql.overdue, true}};
    for (const auto& list : lists) {
      std::vector<core::SqlValue> params;
      if (list.dated) params.emplace_back(std::string(today));
      auto rows = core::query_json(db, list.sql, params);
      if (!rows) return core::pass(rows);
      for (json& row : *rows) row.update(commercial::derive_invoice_status(row, today));
      reply[list.name] = std::move(*rows);
    }
  }
  if (holds(actor, "payments.view")) {
    auto rows = core::query_json(db, sql.recent_payments, {});
    if (!rows) return core::pass(rows);
    reply["recent_payments"] = std::move(*rows);
  }
  return reply;
}

}  // namespace quillance::reports
