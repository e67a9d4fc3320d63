/*
 * Writes a finished PDF to the path the user chose and records the export in the audit log. The
 * early check and the export test the same session, permission and path, because either may change
 * while the PDF is being produced. The export then takes the recovery lock, opens a savepoint,
 * writes the audit record, places the file and releases the savepoint, in that order. Once the
 * savepoint is open, each failure goes through one rollback helper.
 */
#include "output/pdf_export.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/args.hpp"
#include "core/audit.hpp"
#include "output/output_file.hpp"
#include "platform/file_ops.hpp"
#include "platform/recovery_lock.hpp"
#include "state/data_files.hpp"
#include "state/sessions.hpp"

namespace quillance::output {

namespace {

constexpr const char* kOpen = "SAVEPOINT native_pdf_output";
constexpr const char* kKeep = "RELEASE native_pdf_output";
// ROLLBACK TO undoes the changes but leaves the savepoint open in SQLite, so the RELEASE after it
// is needed to close it.
constexpr const char* kUndo = "ROLLBACK TO native_pdf_output; RELEASE native_pdf_output";
constexpr std::string_view kPermission = "documents.export";

// A `report` that is missing or not a string falls through to the document record. A report's
// context holds all three keys, with null for those the arguments lack; a document without a
// string `id` is recorded with an empty entity.
core::Status audit_export(core::Connection& db, const state::Actor& actor, const json& args) {
  const auto report = args.find("report");
  if (report != args.end() && report->is_string()) {
    auto copy = [&](const char* key) -> json {
      const auto it = args.find(key);
      return it == args.end() ? json(nullptr) : *it;
    };
    const json context = {{"date_start", copy("date_start")}, {"date_end", copy("date_end")}, {"language", copy("language")}};
    return core::write_audit_with_context(db, actor.id, "REPORT_PDF_EXPORTED", "report",
                                          report->get_ref<const std::string&>(), context);
  }
  const auto id = args.find("id");
  const std::string entity = id != args.end() && id->is_string() ? id->get<std::string>() : std::string();
  return core::write_audit(db, actor.id, "PDF_EXPORTED", entity);
}

// Moves the staged file to `target` when both are on one file system, refusing to replace
// anything; otherwise writes the bytes to a new file. A failure leaves nothing at `target`.
core::Status place_new_file(const std::string& target, std::string_view bytes, const std::optional<std::string>& staged) {
  if (staged) {
    const platform::FileOps& ops = platform::file_ops();
    // The test for an existing target and the move are one atomic step, so a file created there
    // since the path check is not overwritten.
    if (ops.renameat2(AT_FDCWD, staged->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      // The folder is synced so that the new name survives a power loss. If that fails the target
      // is removed, and the staged file is gone with it, since it was moved there.
      if (auto synced = sync_parent_folder(target); !synced) {
        ops.unlink(target.c_str());
        return synced;
      }
      return {};
    }
    const int err = errno;
    // Another file system, or one that cannot move without replacing: write the bytes instead.
    if (err != EXDEV && err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return core::fail(map_write_error(err));
  }
  return write_new_file(target, bytes);
}

}  // namespace

core::Status check_pdf_export(state::AppState& state, const std::optional<std::string>& token, const json& args) {
  if (auto actor = state::check_session(state, token, kPermission); !actor) return core::pass(actor);
  auto path = core::required_text(args, "path");
  if (!path) return core::pass(path);
  if (auto target = check_output_path(state.data_dir, *path, "pdf"); !target) return core::pass(target);
  return {};
}

core::Status export_pdf(state::AppState& state, const std::optional<std::string>& token, const json& args,
                        std::string_view pdf_bytes, const std::optional<std::string>& staged_file) {
  core::Connection& db = state.db;
  // Held until this function returns: across the record, the file and the release.
  auto lock = platform::acquire_recovery_lock(state.data_dir, std::chrono::seconds(5));
  if (!lock) return core::pass(lock);
  if (auto held = state::check_data_files(state); !held) return core::pass(held);

  auto actor = state::check_session(state, token, kPermission);
  if (!actor) return core::pass(actor);
  if (pdf_bytes.size() < 5 || pdf_bytes.substr(0, 5) != "%PDF-") return core::fail("PDF_ERROR");
  auto path = core::required_text(args, "path");
  if (!path) return core::pass(path);
  auto target = check_output_path(state.data_dir, *path, "pdf");
  if (!target) return core::pass(target);

  // A failure here returns directly, as no savepoint exists yet to undo.
  if (!db.exec(kOpen)) return core::fail("STORAGE_ERROR");
  // The rollback's own result is ignored so that the caller gets the error that caused it.
  auto undo = [&](core::Error e) -> core::Status {
    (void)db.exec(kUndo);
    return std::unexpected(std::move(e));
  };
  if (auto audited = audit_export(db, *actor, args); !audited) return undo(audited.error());
  if (auto placed = place_new_file(*target, pdf_bytes, staged_file); !placed) return undo(placed.error());
  // Until the release succeeds the record is not kept, so the file must go too. Neither way of
  // placing it replaces an existing file, so the one removed is the one this call made.
  if (!db.exec(kKeep)) {
    platform::file_ops().unlink(target->c_str());
    return undo(core::Error("STORAGE_ERROR"));
  }
  return {};
}

}  // namespace quillance::output
