/*
 * Runs a CSV operation and saves its text so that the database changes and the file succeed or
 * fail together. export_csv takes the folder lock, passes the state checks, opens a savepoint,
 * runs the operation, writes the file and releases the savepoint last. A failure after the
 * savepoint opens goes through one undo path. quillance_save_csv wraps this for the command side
 * and logs the outcome.
 */
#include "output/csv_export.hpp"

#include <unistd.h>

#include <chrono>

#include "output/output_file.hpp"
#include "platform/recovery_lock.hpp"
#include "state/data_files.hpp"

namespace quillance::output {

namespace {

constexpr const char* kOpenCsv = "SAVEPOINT native_csv_output";
constexpr const char* kKeepCsv = "RELEASE native_csv_output";
// ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it removes it.
constexpr const char* kUndoCsv = "ROLLBACK TO native_csv_output; RELEASE native_csv_output";

bool is_csv_operation(const std::string& operation) {
  return operation == "imports.template" || operation == "records.csv" || operation == "reports.csv";
}

}  // namespace

core::Result<json> export_csv(state::AppState& state, const std::optional<std::string>& token,
                              const std::string& operation, const json& args, const std::string& path,
                              const OperationRunner& run_operation) {
  if (!is_csv_operation(operation)) return core::fail("FORBIDDEN");
  const std::string& data_dir = state.data_dir;
  core::Connection& db = state.db;

  // Held until this function returns, across the operation, the file and the release.
  auto lock = platform::acquire_recovery_lock(data_dir, std::chrono::seconds(5));
  if (!lock) return core::pass(lock);
  if (state.ledger == nullptr) return core::fail("STORAGE_ERROR");
  if (auto held = state::check_data_files(state); !held) return core::pass(held);
  // Lock, ledger, data files and gate are all checked before the savepoint opens, so these returns
  // have nothing to undo.
  if (auto gate = state.ledger->gate(state); !gate) return core::pass(gate);

  if (!db.exec(kOpenCsv)) return core::fail("STORAGE_ERROR");
  // The result of the rollback is ignored so that the caller gets the error that caused it.
  auto undo = [&](core::Error e) -> core::Result<json> {
    (void)db.exec(kUndoCsv);
    return std::unexpected(std::move(e));
  };

  core::Result<json> reply = core::fail("STORAGE_ERROR");
  try {
    // An exception must not escape past the open savepoint, so it becomes an ordinary error and is
    // undone.
    reply = run_operation(state, token, operation, args);
  } catch (...) {
    return undo(core::Error("STORAGE_ERROR"));
  }
  if (!reply) return undo(reply.error());

  // Points into reply, which must stay unchanged until the file is written.
  const json* csv = nullptr;
  if (reply->is_object()) {
    auto it = reply->find("csv");
    if (it != reply->end() && it->is_string()) csv = &*it;
  }
  if (csv == nullptr) return undo(core::Error("FILE_WRITE_ERROR"));

  // The path is checked after the operation has run, so an error from the operation, such as
  // UNAUTHORIZED, is reported ahead of a bad path.
  auto target = check_output_path(data_dir, path, "csv");
  if (!target) return undo(target.error());
  if (auto written = write_new_file(*target, csv->get_ref<const std::string&>()); !written) return undo(written.error());

  // The file is already on disk at this point, so a failed release has to remove it as well.
  if (!db.exec(kKeepCsv)) {
    ::unlink(target->c_str());
    return undo(core::Error("STORAGE_ERROR"));
  }
  return json{{"ok", true}, {"path", path}};
}

std::string csv_log_line(std::string_view operation, const core::Result<json>& outcome) {
  constexpr std::size_t kMaxOperationBytes = 128;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line = "native-file csv operation=";
  // The cap counts input bytes before escaping; 128 escaped bytes can take 512 characters.
  const std::string_view shown = operation.substr(0, kMaxOperationBytes);
  for (char c : shown) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned value keeps bytes from 0x80 up out of the control range, so they pass
    // unchanged. The backslash is escaped too, so a typed "\x0a" cannot be mistaken for an escaped
    // line feed.
    if (u < 0x20 || u == 0x7f || c == '\\') {
      line += "\\x";
      line += kHex[u >> 4];
      line += kHex[u & 0xf];
    } else {
      line += c;
    }
  }
  if (operation.size() > kMaxOperationBytes) line += "...";
  line += " result=";
  line += outcome ? std::string("OK") : outcome.error().code;
  line += '\n';
  return line;
}

core::Result<json> quillance_save_csv(std::string_view view_label, const std::string& operation,
                                      const std::function<std::optional<core::Result<json>>()>& run_locked,
                                      std::ostream& err) {
  if (view_label != "main") return core::fail("FORBIDDEN");
  std::optional<core::Result<json>> outcome = run_locked();
  if (!outcome) return core::fail("STORAGE_ERROR");
  // Written after the state is released: run_locked has returned.
  err << csv_log_line(operation, *outcome) << std::flush;
  return std::move(*outcome);
}

}  // namespace quillance::output
