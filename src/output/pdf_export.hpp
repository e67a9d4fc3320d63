#pragma once
// PDF files written where the user chose. `check_pdf_export` refuses a user without the right or
// an unusable target before any print window opens; `export_pdf` runs once the web view has
// produced the PDF, checks everything again and writes the file with its audit record.
//
// The audit record and the file stand or fall together: the record is written first inside a
// savepoint, then the file, and the savepoint is released only when the file is on disk. A file
// that cannot be written rolls the record back; a savepoint that cannot be released removes the
// file again. The whole database phase holds the data-folder lock, as the CSV export does.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"

namespace quillance::output {

// Session with "documents.export", a usable `path` text, and a new PDF target outside the data
// folder. Nothing is written.
core::Status check_pdf_export(state::AppState& state, const std::optional<std::string>& token, const json& args);

// Checks the caller and the bytes ("PDF_ERROR" unless they begin with "%PDF-"), then records
// "PDF_EXPORTED" (the document's `id`) or, when `report` is a text, "REPORT_PDF_EXPORTED" (the
// report and its date range and language), and writes the file.
//
// `staged_file`, when given, is a file that already holds exactly `pdf_bytes` (flushed to disk);
// on the target's file system it is moved into place without replacing anything, elsewhere the
// bytes are written to a new file. Either way an existing target answers "FILE_EXISTS".
core::Status export_pdf(state::AppState& state, const std::optional<std::string>& token, const json& args,
                        std::string_view pdf_bytes, const std::optional<std::string>& staged_file = std::nullopt);

}  // namespace quillance::output
