#pragma once
// CSV file output: one of the CSV-producing operations runs inside a savepoint, its `csv` text
// goes to a new file at the path the user chose, and the savepoint is kept only when the file
// was written. The operation itself is run by a function the caller supplies (the gateway's
// dispatch sits above this module), always under the data-folder lock taken here.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/app_state.hpp"

namespace quillance::output {

// Runs one operation by name with the session token and its argument value, without taking
// the data-folder lock (export_csv already holds it).
using OperationRunner = std::function<core::Result<json>(state::AppState& state, const std::optional<std::string>& token,
                                                         const std::string& operation, const json& args)>;

// {"ok": true, "path": path} with `path` exactly as received, or an error code.
core::Result<json> export_csv(state::AppState& state, const std::optional<std::string>& token,
                              const std::string& operation, const json& args, const std::string& path,
                              const OperationRunner& run_operation);

// The command side of the CSV save: the calling view must be the main one, the state must be
// reachable (`run_locked` locks it and runs export_csv; it answers nullopt when the state's
// mutex is poisoned), and every call that got that far leaves one line on `err`.
core::Result<json> quillance_save_csv(std::string_view view_label, const std::string& operation,
                                      const std::function<std::optional<core::Result<json>>()>& run_locked,
                                      std::ostream& err);

// The error-stream line for one CSV save, ending in a line feed. Control characters of the
// operation name are escaped and its length is capped, so one call always gives one line.
std::string csv_log_line(std::string_view operation, const core::Result<json>& outcome);

}  // namespace quillance::output
