/*
 * Splits CSV text into records in one pass, driven by a four-state machine that knows where in a
 * cell it stands. parse_csv_records reads the characters and feeds the current cell; RecordBuilder
 * closes cells and records and enforces the two limits, cells kept and records allowed. The first
 * failure ends the reading, and no partial result is returned.
 */
#include "masterdata/csv_reader.hpp"

namespace quillance::masterdata {

namespace {

char choose_separator(std::string_view text) {
  // Quotes are not considered here, so a ";" inside a quoted header cell also selects ";".
  std::string_view first_line = text.substr(0, text.find('\n'));
  return first_line.find(';') != std::string_view::npos ? ';' : ',';
}

// Where the reader stands within the current cell.
enum class At {
  CellStart,   // nothing read yet: a quote here opens a quoted cell
  Plain,       // inside an unquoted cell
  Quoted,      // inside a quoted cell
  AfterQuote,  // right after a quoted cell's closing quote: only its end may follow
};

class RecordBuilder {
 public:
  explicit RecordBuilder(std::size_t kept_cells) : kept_(kept_cells) {}

  std::string& cell() { return cell_; }

  void end_cell() {
    // Cells past the limit are dropped but still counted, so the caller can tell that a record is
    // too long.
    if (record_.cells.size() < kept_) record_.cells.push_back(std::move(cell_));
    ++record_.cell_count;
    cell_.clear();
  }

  core::Status end_record(std::vector<CsvRecord>& records) {
    // The last cell has no separator after it and is closed here; a blank line therefore becomes a
    // record of one empty cell.
    end_cell();
    if (records.size() >= kMaxImportRecords) return core::fail("IMPORT_LIMIT");
    records.push_back(std::move(record_));
    record_ = CsvRecord{};
    return {};
  }

 private:
  std::size_t kept_;
  std::string cell_;
  CsvRecord record_;
};

}  // namespace

core::Result<CsvRecords> parse_csv_records(std::string_view text, std::size_t kept_cells) {
  if (text.empty()) return core::fail("INVALID_CSV");
  CsvRecords out;
  out.separator = choose_separator(text);
  const char sep = out.separator;

  RecordBuilder builder(kept_cells);
  At at = At::CellStart;
  bool after_line_end = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    after_line_end = false;
    // Handled before separators and line ends, which are plain content inside quotes.
    if (at == At::Quoted) {
      if (c != '"') {
        builder.cell() += c;
      } else if (i + 1 < n && text[i + 1] == '"') {
        builder.cell() += '"';
        ++i;
      } else {
        at = At::AfterQuote;
      }
      continue;
    }
    if (c == sep) {
      builder.end_cell();
      at = At::CellStart;
    } else if (c == '\n' || c == '\r') {
      if (auto added = builder.end_record(out.records); !added) return core::pass(added);
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      at = At::CellStart;
      after_line_end = true;
    } else if (c == '"') {
      if (at != At::CellStart) return core::fail("INVALID_CSV");
      at = At::Quoted;
    } else {
      if (at == At::AfterQuote) return core::fail("INVALID_CSV");
      builder.cell() += c;
      at = At::Plain;
    }
  }
  if (at == At::Quoted) return core::fail("INVALID_CSV");
  // Closes a last record without a line end: "a;b" and "a;b\n" both give one record.
  if (!after_line_end) {
    if (auto added = builder.end_record(out.records); !added) return core::pass(added);
  }
  return out;
}

}  // namespace quillance::masterdata
