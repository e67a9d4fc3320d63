#pragma once
// Inside this module only: the whole-business collections (whole.hpp) kept between requests on
// the state's connection, so that a report over every invoice reads only what changed since it
// last ran.
//
// Each collection follows the state's change log (state/change_log.hpp) under a check name of its
// own: when it is asked for, it takes the rows this connection changed since it was last brought
// up to date, reads again through the indexes only the documents those rows name, and marks the
// log there. Whenever the log cannot say what changed (another connection committed, the schema
// or the file changed, a restore, a reopened connection, too many changes) the collection is read
// whole again. Inside a transaction, or without a log, nothing is kept and the figures are read
// afresh. The answers are those of the fresh passes (remembered_test.cpp compares them after
// every kind of write).
#include "reports/whole.hpp"
#include "state/app_state.hpp"

namespace quillance::reports {

// The check names under which the collections mark the change log.
inline constexpr const char* kRememberedInvoices = "reports.invoices";
inline constexpr const char* kRememberedLines = "reports.lines";

// The figures of the state's connection, from its kept collections where it can keep them.
class RememberedWhole final : public WholeSource {
 public:
  explicit RememberedWhole(state::AppState& state) : state_(state) {}
  core::Result<json> rows(std::string_view kind, const WholeScope& scope) override;
  core::Result<json> invoice_totals(std::string_view kind, const WholeScope& scope) override;
  core::Result<json> dashboard(std::string_view today) override;

 private:
  state::AppState& state_;
};

// For tests and measurements: how often each collection was read whole and how often brought up
// to date from the changes.
struct RememberedRuns {
  std::uint64_t invoices_whole = 0, invoices_changed = 0, lines_whole = 0, lines_changed = 0;
  // How often the clients' names took a newly validated invoice in without being read again.
  std::uint64_t names_followed = 0;
};
RememberedRuns remembered_runs(const state::AppState& state);

}  // namespace quillance::reports
