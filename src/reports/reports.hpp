#pragma once
// Reports and dashboard: the twelve report kinds (one runner, their CSV text and printable page),
// the dashboard figures and widgets. The one header other modules include.
//
// Everything here only reads. Counting, paging and summing run in SQL, so a reply costs the rows
// it shows and never the whole file in memory; the figures over every invoice and line are the
// exception, summed in one pass and, on the state, kept between requests as one small record per
// invoice and per product and rate, followed as the documents change.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/operation.hpp"

namespace quillance::reports {

// name → handler of every operation this module serves ("reports.catalog", "reports.run",
// "dashboard", "dashboard.widgets"). The page and CSV outputs are assembled by the gateway from
// run_report, render_report_html and report_to_csv.
state::OperationTable operations();

// The twelve kind names in catalogue order.
json list_report_kinds();

// The ReportResult of the arguments: {report, columns, rows, summary, total, page, pages,
// filters}. With `export_all` every row up to 10,000 on one page ("EXPORT_LIMIT" beyond).
// "INVALID_INPUT", "INVALID_DATE", "AMOUNT_LIMIT", "EXPORT_LIMIT" or a storage code.
core::Result<json> run_report(core::Connection& db, const json& args, bool export_all);
// The same answer, with the whole-business figures kept on the state between requests and
// brought up to date from what changed since (the report page asks again and again).
core::Result<json> run_report(state::AppState& state, const json& args, bool export_all);

// The CSV text of a ReportResult: byte-order mark, bare header line, quoted ";"-separated data
// fields, CR LF after every line. "INVALID_INPUT" when `columns` is not an array.
core::Result<std::string> report_to_csv(const json& report);

// The text of one value as the CSV writes it and the printed page starts from: amounts and rates
// with two decimals, quantities with three, other texts as they are, empty for null.
std::string report_value_text(const json& row, std::string_view key);

// The whole printable page of a ReportResult in French, or Arabic for the language "ar".
core::Result<std::string> render_report_html(core::Connection& db, const json& report, const json& args);

// The label of a kind, a column, a summary key or a value code in the language; any other key
// comes back unchanged.
std::string report_column_label(std::string_view key, bool arabic);

// The dashboard's seven figures on the day `today`.
core::Result<json> dashboard_summary(core::Connection& db, std::string_view today);
// The same figures, from the sums kept on the state between requests.
core::Result<json> dashboard_summary(state::AppState& state, std::string_view today);
// The dashboard's four short lists; those the permissions do not allow stay empty.
core::Result<json> dashboard_widgets(core::Connection& db, const state::Actor& actor, std::string_view today);

}  // namespace quillance::reports
