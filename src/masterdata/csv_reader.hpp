#pragma once
// The import file's reader: the separator chosen from the first line, then one pass over the
// characters that splits the text into records of cells, honouring quoted cells that hold
// separators, quotes and line breaks. A record is a CSV record, not a physical line.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quillance::masterdata {

// The header and 10,000 data records.
inline constexpr std::size_t kMaxImportRecords = 10'001;

struct CsvRecord {
  // The first cells of the record, at most as many as the reader was asked to keep.
  std::vector<std::string> cells;
  // How many cells the record has, kept or not.
  std::size_t cell_count = 0;
};

struct CsvRecords {
  char separator = ';';
  std::vector<CsvRecord> records;
};

// Reads the text (without its byte-order mark). ";" separates cells when the first line holds a
// ";" anywhere, "," otherwise. A record ends at LF, CR or CR LF outside quotes; a line end at the
// very end of the text adds no empty record.
//
// Only the first `kept_cells` cells of each record are stored: a record with more cells than the
// template is refused for its count alone, so a file made of nothing but separators costs no
// more memory than its text.
//
// "INVALID_CSV": empty text, a quote that does not open a cell, anything between a closing
// quote and the end of its cell, or a quoted cell open at the end of the text.
// "IMPORT_LIMIT": a record beyond kMaxImportRecords, found as soon as it ends.
core::Result<CsvRecords> parse_csv_records(std::string_view text, std::size_t kept_cells);

}  // namespace quillance::masterdata
