// The operations of this module, by name. The report's page and CSV file are assembled by the
// gateway from run_report, render_report_html and report_to_csv.
#include <array>

#include "core/dates.hpp"
#include "reports/reports.hpp"

namespace quillance::reports {

namespace {

core::Result<json> handle_catalog(state::AppState&, const state::Actor&, const json&) { return list_report_kinds(); }

core::Result<json> handle_run(state::AppState& state, const state::Actor&, const json& args) {
  return run_report(state, args, false);
}

core::Result<json> handle_dashboard(state::AppState& state, const state::Actor&, const json&) {
  return dashboard_summary(state, core::today_text());
}

core::Result<json> handle_widgets(state::AppState& state, const state::Actor& actor, const json&) {
  return dashboard_widgets(state.db, actor, core::today_text());
}

constexpr auto kOperations = std::to_array<state::Operation>({
    {"reports.catalog", handle_catalog},
    {"reports.run", handle_run},
    {"dashboard", handle_dashboard},
    {"dashboard.widgets", handle_widgets},
});

}  // namespace

state::OperationTable operations() { return kOperations; }

}  // namespace quillance::reports
